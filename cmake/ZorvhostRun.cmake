# Runs a Windows host once, for the scripts that check its output (cmake -P).
#   HOST, PLUGIN, ARGS (separated by |, the word PLUGIN standing for the
#   plug-in's path), EMULATOR (the command that runs Windows programs,
#   separated by |; may be empty), EXIT_CODE (the exit code expected).
# run_host sets exit_code, output, errors and report (all of it, for failure
# messages) in the caller's scope; run_zorvhost then fails unless the host
# exited with EXIT_CODE.
macro(run_host)
    string(REPLACE "|" ";" emulator "${EMULATOR}")
    string(REPLACE "|" ";" args "${ARGS}")
    set(plugin "${PLUGIN}")
    if(emulator AND IS_ABSOLUTE "${plugin}")
        # Wine maps the Unix root to drive Z:.
        string(REPLACE "/" "\\" plugin "Z:${plugin}")
    endif()
    set(command_args "")
    foreach(arg IN LISTS args)
        if(arg STREQUAL "PLUGIN")
            set(arg "${plugin}")
        endif()
        list(APPEND command_args "${arg}")
    endforeach()
    execute_process(COMMAND ${emulator} "${HOST}" ${command_args}
                    RESULT_VARIABLE exit_code OUTPUT_VARIABLE output ERROR_VARIABLE errors)
    set(report "exit code ${exit_code}\n--- output\n${output}--- errors\n${errors}")
endmacro()

macro(check_exit_code)
    if(NOT exit_code STREQUAL EXIT_CODE)
        message(FATAL_ERROR "expected exit code ${EXIT_CODE}\n${report}")
    endif()
endmacro()

macro(run_zorvhost)
    run_host()
    check_exit_code()
endmacro()

# Imports a .reg file into the prefix's registry with regedit.
#   EMULATOR   as above
function(import_registry file)
    string(REPLACE "|" ";" emulator "${EMULATOR}")
    string(REPLACE "/" "\\" windows_file "Z:${file}")
    execute_process(COMMAND ${emulator} regedit /S "${windows_file}" RESULT_VARIABLE imported)
    if(NOT imported EQUAL 0)
        message(FATAL_ERROR "regedit could not import ${file}")
    endif()
endfunction()
