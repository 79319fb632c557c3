# How the Windows tests are registered with ctest: the resources they share in
# the build's one Wine prefix, and the plug-in copied beside the test programs.
#
# A test that touches a shared resource takes its lock, so that under ctest -j
# it never runs beside another test that touches the same resource; the tests
# that touch none run in parallel. The resources, one lock each:
#   UpdaterRegistry       the updater's state, HKLM\SOFTWARE\WOW6432Node\Tavro\Update
#                         and its Clients: written by the tests, read by every
#                         plug-in when it is built, and created by it when missing
#   TavroUpdaterStandIn   the stand-in updater's COM registration, the Scenario and
#                         CallLog values it reads, and its one server process
#   RedirectedMachineKey  HKLM\SOFTWARE\TrellanTests\VolatileRoot, the volatile key
#                         that a test redirects its HKLM to so that the updater's
#                         keys are refused
#   LaunchUpdaterPrograms the stand-in programs beside LaunchUpdaterTest, the
#                         records they write and the processes they run as
# A test that uses the stand-in updater also requires its registration, the
# StandInRegistered fixture.

# windows_test_locks(TESTS name... LOCKS resource...)
function(windows_test_locks)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "TESTS;LOCKS")
    set_tests_properties(${arg_TESTS} PROPERTIES RESOURCE_LOCK "${arg_LOCKS}")
    if(TavroUpdaterStandIn IN_LIST arg_LOCKS)
        set_tests_properties(${arg_TESTS} PROPERTIES FIXTURES_REQUIRED StandInRegistered)
    endif()
endfunction()

# windows_gtest(TARGET [FILTER gtest-filter] [LOCKS resource...] [TIMEOUT seconds])
# The GoogleTest cases of TARGET that FILTER selects (all without one) become
# ctest tests, listed when ctest starts, each taking LOCKS. A target whose
# cases differ in what they touch is given one call per group; a case that no
# narrower group names belongs in the group that takes every lock.
function(windows_gtest target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "FILTER;TIMEOUT" "LOCKS")
    if(NOT arg_TIMEOUT)
        # A hang catcher: more than eight times the slowest test that keeps
        # it, measured idle, on two CPUs and in parallel runs (under 40 s).
        set(arg_TIMEOUT 300)
    endif()
    get_property(group GLOBAL PROPERTY windows_gtest_groups_${target})
    math(EXPR group "${group} + 1")
    set_property(GLOBAL PROPERTY windows_gtest_groups_${target} ${group})
    set(test_list ${target}_group${group}_TESTS)
    set(filter "")
    if(arg_FILTER)
        set(filter TEST_FILTER ${arg_FILTER})
    endif()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 ${filter}
                         TEST_LIST ${test_list} PROPERTIES TIMEOUT ${arg_TIMEOUT})
    if(NOT arg_LOCKS)
        return()
    endif()
    # gtest_discover_tests hands its PROPERTIES on as one flat list, which
    # would split a list of locks into property names: the locks are set by a
    # script that ctest reads after the discovered tests.
    set(fixture "")
    if(TavroUpdaterStandIn IN_LIST arg_LOCKS)
        set(fixture " FIXTURES_REQUIRED StandInRegistered")
    endif()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${test_list}_locks.cmake)
    file(WRITE ${script} "if(${test_list})\n"
                         "  set_tests_properties(\${${test_list}} PROPERTIES RESOURCE_LOCK \"${arg_LOCKS}\"${fixture})\n"
                         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# copy_plugin_beside(TARGET): the tests' TrellanPlugin.dll (checked locks)
# copied beside TARGET's program, where the test loads it from as the host
# loads it. The copy is a step of every build, not of TARGET's link, so that
# a rebuilt DLL reaches a program that did not need relinking.
function(copy_plugin_beside target)
    add_custom_target(${target}PluginCopy
        COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:${target}>
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:TrellanPluginChecked> $<TARGET_FILE_DIR:${target}>
        VERBATIM)
    add_dependencies(${target}PluginCopy TrellanPluginChecked)
    add_dependencies(${target} ${target}PluginCopy)
endfunction()
