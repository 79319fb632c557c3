# Read by ctest after a GoogleTest target's cases are listed (windows_gtest in
# WindowsTests.cmake): gives each case the locks of its suite's group.
#
# windows_gtest_set_locks(TARGET DEFINED_IN file CHECK_COMMAND command...
#                         TESTS name... [LOCKS resource...] [GROUPS suite=resource,resource...])
# Without GROUPS, every case takes LOCKS. With them, a case takes the locks of
# its suite: the ctest name up to its first dot, less the prefix of a
# parameterised instantiation. A case whose suite is in no group takes every
# lock of the groups, and the added test TARGET.LockGroups fails naming it, as
# it names a group's suite without a case.
function(windows_gtest_set_locks target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "DEFINED_IN" "CHECK_COMMAND;TESTS;LOCKS;GROUPS")
    set(every_lock ${arg_LOCKS})
    set(caseless "")
    foreach(group IN LISTS arg_GROUPS)
        string(REGEX REPLACE "=.*" "" suite "${group}")
        string(REGEX REPLACE "^[^=]*=" "" locks "${group}")
        string(REPLACE "," ";" locks "${locks}")
        set(locks_of_${suite} "${locks}")
        list(APPEND every_lock ${locks})
        list(APPEND caseless ${suite})
    endforeach()
    list(REMOVE_DUPLICATES every_lock)

    set(unlisted "")
    foreach(test IN LISTS arg_TESTS)
        set(locks "${every_lock}")
        if(arg_GROUPS)
            string(REGEX REPLACE "[.].*" "" suite "${test}")
            string(REGEX REPLACE ".*/" "" suite "${suite}")
            if(DEFINED locks_of_${suite})
                set(locks "${locks_of_${suite}}")
                list(REMOVE_ITEM caseless ${suite})
            else()
                list(APPEND unlisted "${test}")
            endif()
        endif()
        if(locks)
            set_tests_properties("${test}" PROPERTIES RESOURCE_LOCK "${locks}")
        endif()
        # No IN_LIST here: ctest reads this file under CMake's oldest policies.
        list(FIND locks TavroUpdaterStandIn stand_in)
        if(stand_in GREATER -1)
            # The whole list: this replaces the WineServer that windows_gtest gave.
            set_tests_properties("${test}" PROPERTIES FIXTURES_REQUIRED "WineServer;StandInRegistered")
        endif()
    endforeach()

    if(unlisted OR caseless)
        string(JOIN ", " unlisted ${unlisted})
        string(JOIN ", " caseless ${caseless})
        add_test(${target}.LockGroups ${arg_CHECK_COMMAND}
            "-Dlock_group_problems=${target} (${arg_DEFINED_IN}): cases in no lock group: ${unlisted}; suites of a group without a case: ${caseless}"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    endif()
endfunction()

# Run as a script, by the test TARGET.LockGroups: fails with the problems found.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    message(FATAL_ERROR "${lock_group_problems}")
endif()
