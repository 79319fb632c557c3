# Tests that run zorvhost with a plug-in and check what it prints.
set(TRELLAN_RUN_HOST_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/RunHost.cmake)

# zorvhost_test(NAME EXIT_CODE PLUGIN (EXPECTED file | MATCH regex) [REGISTRY file.reg] [ARGS ...])
# Runs zorvhost with ARGS (the word PLUGIN among them stands for the plug-in's
# path) and compares its output; see RunHost.cmake. With REGISTRY, the .reg
# file is imported into the prefix's registry first. EXPECTED files are looked
# up in the calling folder's expected/.
function(zorvhost_test name exit_code plugin check_kind check_value)
    set(extra "${ARGN}")
    set(registry "")
    if(extra AND extra MATCHES "^REGISTRY;")
        list(POP_FRONT extra _ registry_file)
        set(registry "-DREGISTRY=${CMAKE_CURRENT_SOURCE_DIR}/${registry_file}")
    endif()
    if(check_kind STREQUAL "EXPECTED")
        set(check "-DEXPECTED=${CMAKE_CURRENT_SOURCE_DIR}/expected/${check_value}")
    else()
        set(check "-DMATCH=${check_value}")
    endif()
    zorvhost_script_test(${name} ${plugin} ${exit_code} ${TRELLAN_RUN_HOST_SCRIPT} "${extra}" "${check}" ${registry})
endfunction()

# zorvhost_script_test(NAME PLUGIN EXIT_CODE SCRIPT ARGS_LIST [-DNAME=VALUE ...]):
# the test zorvhost.NAME runs SCRIPT with cmake -P, given HOST, PLUGIN, ARGS,
# EMULATOR and EXIT_CODE as ZorvhostRun.cmake reads them, and the further
# definitions.
function(zorvhost_script_test name plugin exit_code script args)
    string(REPLACE ";" "|" args "${args}")
    string(REPLACE ";" "|" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
    add_test(NAME zorvhost.${name}
             COMMAND ${CMAKE_COMMAND}
                     -DHOST=$<TARGET_FILE:zorvhost>
                     -DPLUGIN=${plugin}
                     "-DARGS=${args}"
                     "-DEMULATOR=${emulator}"
                     -DEXIT_CODE=${exit_code}
                     ${ARGN}
                     -P ${script})
endfunction()
