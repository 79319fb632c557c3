# Runs zorvhost once and checks its exit code and standard output.
#   HOST       zorvhost executable
#   PLUGIN     the plug-in path; replaces the word PLUGIN in ARGS
#   ARGS       zorvhost's arguments, separated by |
#   EMULATOR   the command that runs Windows programs (Wine), separated by |; may be empty
#   EXIT_CODE  the expected exit code
#   EXPECTED   a file holding the expected output, or
#   MATCH      a regular expression that the whole output must match
#   REGISTRY   optional .reg file imported with regedit before the run
#
# Posts and requests arrive on the plug-in's threads, so they may come before
# or after the lines of the main flow. Each is printed as one block ("post ..."
# or "request ..." up to its closing "}"); both outputs are compared with these
# blocks moved to the end, keeping their order among themselves.

cmake_policy(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/ZorvhostRun.cmake)

if(DEFINED REGISTRY AND NOT REGISTRY STREQUAL "")
    import_registry("${REGISTRY}")
endif()

run_zorvhost()

# CMake lists split at ";" and give "[" and "]" a meaning of their own: hide
# them while the text is handled line by line.
function(notifications_last text result)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE ";" "<semicolon>" text "${text}")
    string(REPLACE "[" "<open>" text "${text}")
    string(REPLACE "]" "<close>" text "${text}")
    string(REGEX REPLACE "\n$" "" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(main_flow "")
    set(notifications "")
    set(in_block FALSE)
    foreach(line IN LISTS lines)
        if(in_block)
            list(APPEND notifications "${line}")
            if(line STREQUAL "}")
                set(in_block FALSE)
            endif()
        elseif(line MATCHES "^(post|request) ")
            list(APPEND notifications "${line}")
            if(line MATCHES " {$")
                set(in_block TRUE)
            endif()
        else()
            list(APPEND main_flow "${line}")
        endif()
    endforeach()
    list(APPEND main_flow ${notifications})
    string(JOIN "\n" text ${main_flow})
    string(REPLACE "<semicolon>" ";" text "${text}")
    string(REPLACE "<open>" "[" text "${text}")
    string(REPLACE "<close>" "]" text "${text}")
    set(${result} "${text}\n" PARENT_SCOPE)
endfunction()


if(DEFINED EXPECTED)
    file(READ "${EXPECTED}" expected)
    notifications_last("${expected}" expected)
    if(output STREQUAL "")
        set(actual "")
    else()
        notifications_last("${output}" actual)
    endif()
    if(NOT actual STREQUAL expected)
        message(FATAL_ERROR "output differs from ${EXPECTED}\n--- expected (notifications last)\n${expected}"
                            "--- actual (notifications last)\n${actual}${report}")
    endif()
else()
    string(REPLACE "\r\n" "\n" output_lf "${output}")
    if(NOT output_lf MATCHES "${MATCH}")
        message(FATAL_ERROR "output does not match ${MATCH}\n${report}")
    endif()
endif()
