# Tests that run a Windows host with a plug-in once and check what it prints;
# see CheckHostRun.cmake for the checks.
set(TRELLAN_CHECK_HOST_RUN ${CMAKE_CURRENT_LIST_DIR}/CheckHostRun.cmake)

# host_run_test(NAME HOST PLUGIN EXIT_CODE CHECK ARGS_LIST [-DNAME=VALUE ...]):
# the test NAME runs HOST with ARGS_LIST (the word PLUGIN among them standing
# for the plug-in's path) and checks the run as CHECK says, given the further
# definitions.
function(host_run_test name host plugin exit_code check args)
    string(REPLACE ";" "|" args "${args}")
    string(REPLACE ";" "|" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
    add_test(NAME ${name}
             COMMAND ${CMAKE_COMMAND}
                     -DHOST=${host}
                     -DPLUGIN=${plugin}
                     "-DARGS=${args}"
                     "-DEMULATOR=${emulator}"
                     -DEXIT_CODE=${exit_code}
                     -DCHECK=${check}
                     ${ARGN}
                     -P ${TRELLAN_CHECK_HOST_RUN})
    windows_wine_tests(${name})
endfunction()

# zorvhost_check_test(NAME PLUGIN EXIT_CODE CHECK ARGS_LIST [-DNAME=VALUE ...]):
# host_run_test of zorvhost, named zorvhost.NAME.
function(zorvhost_check_test name plugin exit_code check args)
    host_run_test(zorvhost.${name} $<TARGET_FILE:zorvhost> ${plugin} ${exit_code} ${check} "${args}" ${ARGN})
endfunction()

# zorvhost_test(NAME EXIT_CODE PLUGIN (EXPECTED file | MATCH regex) [REGISTRY file.reg] [ARGS ...])
# Runs zorvhost with ARGS and compares its output with the file (notifications
# last) or the expression. With REGISTRY, the .reg file is imported into the
# prefix's registry first. EXPECTED files are looked up in the calling
# folder's expected/.
function(zorvhost_test name exit_code plugin check_kind check_value)
    set(extra "${ARGN}")
    set(registry "")
    if(extra AND extra MATCHES "^REGISTRY;")
        list(POP_FRONT extra _ registry_file)
        set(registry "-DREGISTRY=${CMAKE_CURRENT_SOURCE_DIR}/${registry_file}")
    endif()
    if(check_kind STREQUAL "EXPECTED")
        zorvhost_check_test(${name} ${plugin} ${exit_code} output "${extra}"
                            "-DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/expected/${check_value}" ${registry})
    else()
        zorvhost_check_test(${name} ${plugin} ${exit_code} match "${extra}" "-DMATCH=${check_value}" ${registry})
    endif()
endfunction()
