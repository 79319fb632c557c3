# Runs zorvhost once and compares its standard output with an expected file,
# for runs whose output carries elapsed times or comes as JSON Lines.
#   HOST, PLUGIN, ARGS, EMULATOR, EXIT_CODE  as for RunHost.cmake
#   EXPECTED   the file holding the expected output
#   JSON       ON: every line must be a JSON object
#
# Times are replaced before the comparison: watch mode's time stamps by "+Ts"
# (since the start) or "T:T:T" (clock), in text at the start of an item and in
# JSON as "time"; the check's elapsed times ("1.2s", "elapsedMs":1202) by "T". Lines of the main flow (result and reply, notifications,
# release) come first, the plug-in's threads' lines after them in their own
# order, since the two kinds may interleave either way.

cmake_policy(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/ZorvhostRun.cmake)
run_zorvhost()

# CMake lists split at ";" and give "[" and "]" a meaning of their own: hide
# them while the text is handled line by line.
function(split_lines text result)
    string(REPLACE ";" "<semicolon>" text "${text}")
    string(REPLACE "[" "<open>" text "${text}")
    string(REPLACE "]" "<close>" text "${text}")
    string(REGEX REPLACE "\n$" "" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(${result} "${lines}" PARENT_SCOPE)
endfunction()

function(unhide line result)
    string(REPLACE "<semicolon>" ";" line "${line}")
    string(REPLACE "<open>" "[" line "${line}")
    string(REPLACE "<close>" "]" line "${line}")
    set(${result} "${line}" PARENT_SCOPE)
endfunction()

function(normalized text result)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REGEX REPLACE "(^|\n)\\+[0-9]+\\.[0-9][0-9][0-9]s " "\\1+Ts " text "${text}")
    string(REGEX REPLACE "(^|\n)[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9][0-9][0-9] " "\\1T:T:T " text "${text}")
    string(REGEX REPLACE "\"time\":\"\\+[0-9]+\\.[0-9][0-9][0-9]s\"" "\"time\":\"+Ts\"" text "${text}")
    string(REGEX REPLACE "\"time\":\"[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9][0-9][0-9]\"" "\"time\":\"T:T:T\""
           text "${text}")
    string(REGEX REPLACE "(^|\n)(\\+Ts |T:T:T |)(checking|checked) [0-9]+\\.[0-9]s  " "\\1\\2\\3 Ts  " text "${text}")
    string(REGEX REPLACE "\"elapsedMs\":[0-9]+" "\"elapsedMs\":T" text "${text}")
    split_lines("${text}" lines)
    set(main_flow "")
    set(threads "")
    set(in_reply FALSE)
    foreach(line IN LISTS lines)
        if(in_reply OR line MATCHES "^(\\+Ts |T:T:T |)(result |reply |raw |notifications |release |\\{\"event\":\"(result|notifications|release)\")")
            list(APPEND main_flow "${line}")
            if(line STREQUAL "reply {")
                set(in_reply TRUE)
            elseif(line STREQUAL "}")
                set(in_reply FALSE)
            endif()
        else()
            list(APPEND threads "${line}")
        endif()
    endforeach()
    list(APPEND main_flow ${threads})
    string(JOIN "\n" text ${main_flow})
    unhide("${text}" text)
    set(${result} "${text}\n" PARENT_SCOPE)
endfunction()

string(REPLACE "\r\n" "\n" output_lf "${output}")
if(JSON)
    split_lines("${output_lf}" lines)
    foreach(line IN LISTS lines)
        unhide("${line}" line)
        # The JSON grammar allows an escaped lone surrogate, which zorvhost
        # writes for a lone one in a text; CMake's reader refuses it.
        string(REGEX REPLACE "\\\\u[dD][89a-fA-F][0-9a-fA-F][0-9a-fA-F]" "\\\\u003F" line "${line}")
        string(JSON type ERROR_VARIABLE json_error TYPE "${line}")
        if(json_error OR NOT type STREQUAL "OBJECT")
            message(FATAL_ERROR "not a JSON object: ${line}\n${json_error}\n${report}")
        endif()
    endforeach()
endif()

file(READ "${EXPECTED}" expected)
normalized("${expected}" expected)
normalized("${output}" actual)
if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "output differs from ${EXPECTED}\n--- expected (main flow first)\n${expected}"
                        "--- actual (main flow first)\n${actual}${report}")
endif()
