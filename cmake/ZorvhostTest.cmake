# Tests that run a Windows host with a plug-in once and check what it prints;
# see tests/windows/CheckHostRun.py for the checks.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(TRELLAN_CHECK_HOST_RUN ${PROJECT_SOURCE_DIR}/tests/windows/CheckHostRun.py)

# host_run_test(NAME HOST PLUGIN EXIT_CODE CHECK ARGS_LIST [--option=value ...]):
# the test NAME runs HOST with ARGS_LIST (the word PLUGIN among them standing
# for the plug-in's path) and checks the run as CHECK says, given the further
# options of CheckHostRun.py.
function(host_run_test name host plugin exit_code check args)
    add_test(NAME ${name}
             COMMAND ${Python3_EXECUTABLE} ${TRELLAN_CHECK_HOST_RUN}
                     --check=${check} --exit-code=${exit_code} --plugin=${plugin} ${ARGN}
                     -- ${CMAKE_CROSSCOMPILING_EMULATOR} -- ${host} ${args})
    windows_wine_tests(${name})
endfunction()

# zorvhost_check_test(NAME PLUGIN EXIT_CODE CHECK ARGS_LIST [--option=value ...]):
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
        set(registry "--registry=${CMAKE_CURRENT_SOURCE_DIR}/${registry_file}")
    endif()
    if(check_kind STREQUAL "EXPECTED")
        zorvhost_check_test(${name} ${plugin} ${exit_code} output "${extra}"
                            "--expected=${CMAKE_CURRENT_SOURCE_DIR}/expected/${check_value}" ${registry})
    else()
        zorvhost_check_test(${name} ${plugin} ${exit_code} match "${extra}" "--match=${check_value}" ${registry})
    endif()
endfunction()

# zorvhost_doc_test(NAME DOC HEADING ARGS...): the test zorvhost.NAME runs
# zorvhost with ARGS and compares what it prints with the fenced block under
# the line HEADING of DOC (tests/windows/CheckDocBlock.py), so that a text copied into the
# docs fails a test when the program's changes.
function(zorvhost_doc_test name doc heading)
    add_test(NAME zorvhost.${name}
             COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/windows/CheckDocBlock.py ${doc} ${heading}
                     -- ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:zorvhost> ${ARGN})
    windows_wine_tests(zorvhost.${name})
endfunction()
