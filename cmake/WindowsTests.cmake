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
# StandInRegistered fixture. Every test that runs a Windows program in the
# prefix requires its server, the WineServer fixture (windows_wine_tests;
# windows_gtest and the host runs of ZorvhostTest.cmake require it by
# themselves).

# windows_wine_tests(name...): the tests run Windows programs in the build's
# prefix, under the server that the WineServer fixture starts and stops.
function(windows_wine_tests)
    set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED WineServer)
endfunction()

# windows_test_locks(TESTS name... LOCKS resource...)
function(windows_test_locks)
    cmake_parse_arguments(PARSE_ARGV 0 arg "" "" "TESTS;LOCKS")
    set_tests_properties(${arg_TESTS} PROPERTIES RESOURCE_LOCK "${arg_LOCKS}")
    if(TavroUpdaterStandIn IN_LIST arg_LOCKS)
        set_property(TEST ${arg_TESTS} APPEND PROPERTY FIXTURES_REQUIRED StandInRegistered)
    endif()
endfunction()

# windows_gtest_group(TARGET SUITES suite... [LOCKS resource...])
# For a target whose cases differ in what they touch: the GoogleTest suites of
# TARGET whose cases take LOCKS (none without). A suite is the fixture, the
# first name of a TEST or TEST_F, and a TEST_P's fixture without the prefix of
# its instantiation, so renaming a case keeps its locks. Each suite is in one
# group; the groups come before windows_gtest(TARGET).
function(windows_gtest_group target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SUITES;LOCKS")
    if(NOT arg_SUITES)
        message(FATAL_ERROR "windows_gtest_group(${target}): no SUITES")
    endif()
    get_property(grouped GLOBAL PROPERTY windows_gtest_suites_${target})
    foreach(suite IN LISTS arg_SUITES)
        if(suite IN_LIST grouped)
            message(FATAL_ERROR "windows_gtest_group(${target}): suite ${suite} is in two groups")
        endif()
        list(APPEND grouped ${suite})
        set_property(GLOBAL PROPERTY windows_gtest_locks_${target}_${suite} "${arg_LOCKS}")
    endforeach()
    set_property(GLOBAL PROPERTY windows_gtest_suites_${target} "${grouped}")
endfunction()

# windows_gtest(TARGET [LOCKS resource...] [TIMEOUT seconds])
# The GoogleTest cases of TARGET become ctest tests, listed when ctest starts.
# Each takes LOCKS, or, when TARGET has groups, the locks of its suite's group.
# A case whose suite is in no group takes every lock of the groups, and the
# ctest test TARGET.LockGroups then fails naming it; so it does for a group's
# suite that has no case, which a renamed fixture leaves behind.
function(windows_gtest target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "LOCKS")
    if(NOT arg_TIMEOUT)
        # A hang catcher: more than eight times the slowest test that keeps
        # it, measured idle, on two CPUs and in parallel runs (under 40 s).
        set(arg_TIMEOUT 300)
    endif()
    get_property(suites GLOBAL PROPERTY windows_gtest_suites_${target})
    if(suites AND arg_LOCKS)
        message(FATAL_ERROR "windows_gtest(${target}): LOCKS for a target with groups; give them to its groups")
    endif()
    set(test_list ${target}_TESTS)
    # The ctest names of parameterised cases end in the row's name alone.
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                         TEST_LIST ${test_list} PROPERTIES TIMEOUT ${arg_TIMEOUT} FIXTURES_REQUIRED WineServer)
    if(NOT suites AND NOT arg_LOCKS)
        return()
    endif()
    # gtest_discover_tests hands its PROPERTIES on as one flat list, which
    # would split a list of locks into property names, and a case's suite is
    # known only once the cases are listed: the locks are set by a script that
    # ctest reads after the discovered tests.
    set(groups "")
    foreach(suite IN LISTS suites)
        get_property(locks GLOBAL PROPERTY windows_gtest_locks_${target}_${suite})
        string(JOIN "," locks ${locks})
        list(APPEND groups "${suite}=${locks}")
    endforeach()
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${test_list}_locks.cmake)
    file(WRITE ${script}
        "if(DEFINED ${test_list})\n"
        "  include(\"${PROJECT_SOURCE_DIR}/cmake/WindowsTestLocks.cmake\")\n"
        "  windows_gtest_set_locks(${target} DEFINED_IN \"${CMAKE_CURRENT_LIST_FILE}\" CHECK_COMMAND \"${CMAKE_COMMAND}\"\n"
        "    TESTS \${${test_list}} LOCKS ${arg_LOCKS} GROUPS ${groups})\n"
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
