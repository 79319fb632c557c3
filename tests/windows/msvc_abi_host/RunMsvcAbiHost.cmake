# Runs MsvcAbiHost once (cmake -P) and prints what it reported.
#   HOST, PLUGIN, ARGS, EMULATOR, EXIT_CODE   as for run_host
#   REGISTRY   optional .reg file imported with regedit before the run
#   SCENARIO   optional scenario file for the stand-in updater, and
#   CALL_LOG   the call log the stand-in then writes; after the run the
#              script waits for the server to log its end, so that the next
#              test meets no server of this one
cmake_policy(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/ZorvhostRun.cmake)

set(stand_in_key "HKLM\\Software\\TrellanTests\\StandInUpdater")

function(set_stand_in_path name file)
    string(REPLACE "|" ";" emulator "${EMULATOR}")
    string(REPLACE "/" "\\" windows_file "Z:${file}")
    execute_process(COMMAND ${emulator} reg add "${stand_in_key}" /v ${name} /t REG_SZ /d "${windows_file}" /f
                    RESULT_VARIABLE added OUTPUT_QUIET)
    if(NOT added EQUAL 0)
        message(FATAL_ERROR "cannot point the stand-in updater's ${name} at ${file}")
    endif()
endfunction()

# Sets server_stopped in the caller's scope. A server that was never started
# has no call log and nothing to wait for.
function(wait_for_server_stop)
    set(server_stopped TRUE PARENT_SCOPE)
    if(NOT EXISTS "${CALL_LOG}")
        return()
    endif()
    foreach(attempt RANGE 600)
        file(STRINGS "${CALL_LOG}" stops REGEX "^server stop")
        if(stops)
            return()
        endif()
        execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
    endforeach()
    set(server_stopped FALSE PARENT_SCOPE)
endfunction()

if(DEFINED REGISTRY)
    import_registry("${REGISTRY}")
endif()
if(DEFINED SCENARIO)
    file(REMOVE "${CALL_LOG}")
    set_stand_in_path(Scenario "${SCENARIO}")
    set_stand_in_path(CallLog "${CALL_LOG}")
endif()

run_host()

set(server_stopped TRUE)
if(DEFINED SCENARIO)
    wait_for_server_stop()
    string(REPLACE "|" ";" emulator "${EMULATOR}")
    foreach(name Scenario CallLog)
        execute_process(COMMAND ${emulator} reg delete "${stand_in_key}" /v ${name} /f OUTPUT_QUIET ERROR_QUIET)
    endforeach()
endif()
check_exit_code()
if(NOT server_stopped)
    message(FATAL_ERROR "the stand-in updater did not log its end within a minute; see ${CALL_LOG}\n${report}")
endif()
message("${output}")
