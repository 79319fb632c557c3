# Runs a Windows host (zorvhost or the MSVC-ABI host) once, for a test, and
# checks what it printed (cmake -P; the tests come from ZorvhostTest.cmake).
#   HOST       the host executable
#   PLUGIN     the plug-in's path; the word PLUGIN in ARGS stands for it
#   ARGS       the host's arguments, separated by |
#   EMULATOR   the command that runs Windows programs (Wine), separated by |; may be empty
#   EXIT_CODE  the exit code expected
#   REGISTRY   optional: a .reg file imported with regedit before the run
#   SCENARIO   optional: the stand-in updater's scenario for the run, and
#   CALL_LOG   the call log that the stand-in then writes; after the run the
#              script waits for the server to log its end, so that the next
#              test meets no server of this one
#   CHECK      what is compared:
#     output   standard output with the file EXPECTED. Posts and requests
#              arrive on the plug-in's threads, before or after the lines of
#              the main flow: each is one block ("post ..." or "request ..."
#              up to its closing "}"), moved to the end in both texts,
#              keeping their order among themselves.
#     match    standard output with the regular expression MATCH, as a whole;
#              with JSON ON every line must also be a JSON object.
#     timed    standard output with the file EXPECTED, for runs whose output
#              carries elapsed times or comes as JSON Lines (JSON ON: every
#              line must be a JSON object). Watch mode's time stamps become
#              "+Ts" (since the start) or "T:T:T" (clock), in text at the
#              start of an item and in JSON as "time"; the check's elapsed
#              times ("1.2s", "elapsedMs":1202) become "T". The lines of the
#              main flow (result and reply, notifications, release) come
#              first, the plug-in's threads' lines after them in their own
#              order, since the two kinds may interleave either way.
#     error    standard error of a command line that must fail: its first
#              line is FIRST_LINE (the plug-in's path written as PLUGIN),
#              a usage error (exit code 2) is followed by the one-line usage
#              only (USAGE, when given: that line before "; see ..."), a load
#              failure by the Windows error WINDOWS_ERROR ("-" when it has
#              none); standard output stays empty and standard error ends its
#              lines in LF only.
#     printed  nothing: the output is printed (the host checks itself).
cmake_policy(VERSION 3.20)

string(REPLACE "|" ";" emulator "${EMULATOR}")

# A Unix path as Windows programs under Wine see it: Wine maps the root to Z:.
function(windows_path out path)
    if(emulator AND IS_ABSOLUTE "${path}")
        string(REPLACE "/" "\\" path "Z:${path}")
    endif()
    set(${out} "${path}" PARENT_SCOPE)
endfunction()

function(import_registry file)
    windows_path(windows_file "${file}")
    execute_process(COMMAND ${emulator} regedit /S "${windows_file}" RESULT_VARIABLE imported)
    if(NOT imported EQUAL 0)
        message(FATAL_ERROR "regedit could not import ${file}")
    endif()
endfunction()

set(stand_in_key "HKLM\\Software\\TrellanTests\\StandInUpdater")

function(set_stand_in_path name file)
    windows_path(windows_file "${file}")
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

# CMake lists split at ";" and give "[" and "]" a meaning of their own: the
# text is handled line by line with them hidden.
function(split_lines text out)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE ";" "<semicolon>" text "${text}")
    string(REPLACE "[" "<open>" text "${text}")
    string(REPLACE "]" "<close>" text "${text}")
    string(REGEX REPLACE "\n$" "" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(${out} "${lines}" PARENT_SCOPE)
endfunction()

function(unhide text out)
    string(REPLACE "<semicolon>" ";" text "${text}")
    string(REPLACE "<open>" "[" text "${text}")
    string(REPLACE "<close>" "]" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# order_blocks(TEXT FIRST|LAST REGEX OUT): the text's blocks (a line, or a
# line ending in " {" with the lines up to its closing "}") whose first line
# matches REGEX put before or after the others, each kind in its own order.
function(order_blocks text place regex out)
    split_lines("${text}" lines)
    set(matching "")
    set(others "")
    set(in_block FALSE)
    foreach(line IN LISTS lines)
        if(NOT in_block)
            set(kind others)
            if(line MATCHES "${regex}")
                set(kind matching)
            endif()
            if(line MATCHES " {$")
                set(in_block TRUE)
            endif()
        elseif(line STREQUAL "}")
            set(in_block FALSE)
        endif()
        list(APPEND ${kind} "${line}")
    endforeach()
    if(place STREQUAL "FIRST")
        string(JOIN "\n" text ${matching} ${others})
    else()
        string(JOIN "\n" text ${others} ${matching})
    endif()
    unhide("${text}" text)
    set(${out} "${text}\n" PARENT_SCOPE)
endfunction()

function(without_times text out)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REGEX REPLACE "(^|\n)\\+[0-9]+\\.[0-9][0-9][0-9]s " "\\1+Ts " text "${text}")
    string(REGEX REPLACE "(^|\n)[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9][0-9][0-9] " "\\1T:T:T " text "${text}")
    string(REGEX REPLACE "\"time\":\"\\+[0-9]+\\.[0-9][0-9][0-9]s\"" "\"time\":\"+Ts\"" text "${text}")
    string(REGEX REPLACE "\"time\":\"[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9][0-9][0-9]\"" "\"time\":\"T:T:T\""
           text "${text}")
    string(REGEX REPLACE "(^|\n)(\\+Ts |T:T:T |)(checking|checked) [0-9]+\\.[0-9]s  " "\\1\\2\\3 Ts  " text "${text}")
    string(REGEX REPLACE "\"elapsedMs\":[0-9]+" "\"elapsedMs\":T" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# compare_with_expected(ACTUAL EXPECTED HOW): both texts, normalized as they
# are, must be equal.
function(compare_with_expected actual expected how)
    if(NOT actual STREQUAL expected)
        message(FATAL_ERROR "output differs from ${EXPECTED}\n--- expected (${how})\n${expected}"
                            "--- actual (${how})\n${actual}${report}")
    endif()
endfunction()

function(check_output)
    set(notification "^(post|request) ")
    file(READ "${EXPECTED}" expected)
    order_blocks("${expected}" LAST "${notification}" expected)
    set(actual "")
    if(NOT output STREQUAL "")
        order_blocks("${output}" LAST "${notification}" actual)
    endif()
    compare_with_expected("${actual}" "${expected}" "notifications last")
endfunction()

function(check_match)
    if(JSON)
        check_json_lines("${output}")
    endif()
    string(REPLACE "\r\n" "\n" output_lf "${output}")
    if(NOT output_lf MATCHES "${MATCH}")
        message(FATAL_ERROR "output does not match ${MATCH}\n${report}")
    endif()
endfunction()

# Every line of the text must be a JSON object.
function(check_json_lines text)
    split_lines("${text}" lines)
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
endfunction()

function(check_timed)
    if(JSON)
        check_json_lines("${output}")
    endif()
    set(main_flow "^(\\+Ts |T:T:T |)(result |reply |raw |notifications |release |\\{\"event\":\"(result|notifications|release)\")")
    file(READ "${EXPECTED}" expected)
    without_times("${expected}" expected)
    order_blocks("${expected}" FIRST "${main_flow}" expected)
    without_times("${output}" actual)
    order_blocks("${actual}" FIRST "${main_flow}" actual)
    compare_with_expected("${actual}" "${expected}" "main flow first")
endfunction()

function(check_error)
    if(NOT output STREQUAL "")
        message(FATAL_ERROR "standard output is not empty\n${report}")
    endif()
    if(errors MATCHES "\r")
        message(FATAL_ERROR "standard error has a carriage return\n${report}")
    endif()
    if(NOT errors STREQUAL "" AND NOT errors MATCHES "\n$")
        message(FATAL_ERROR "standard error's last line has no line end\n${report}")
    endif()
    string(REPLACE "${plugin}" "PLUGIN" shown "${errors}")
    set(lines "")
    if(NOT shown STREQUAL "")
        split_lines("${shown}" lines)
    endif()
    list(LENGTH lines count)
    set(first_line "")
    set(second_line "")
    if(count GREATER 0)
        list(GET lines 0 first_line)
        unhide("${first_line}" first_line)
    endif()
    if(count GREATER 1)
        list(GET lines 1 second_line)
        unhide("${second_line}" second_line)
    endif()

    if(count EQUAL 0 OR NOT first_line STREQUAL FIRST_LINE)
        message(FATAL_ERROR "first line on standard error differs\n--- expected\n${FIRST_LINE}\n${report}")
    endif()
    set(usage "usage: zorvhost [watch] [options] PLUGIN.dll [Key[:type]=Value ...]")
    if(DEFINED USAGE)
        set(usage "${USAGE}")
    endif()
    if(EXIT_CODE EQUAL 2)
        if(NOT count EQUAL 2 OR NOT second_line STREQUAL "${usage}; see zorvhost --help")
            message(FATAL_ERROR "a usage error must be followed by the one-line usage only\n${report}")
        endif()
    elseif(WINDOWS_ERROR STREQUAL "-")
        if(NOT count EQUAL 1)
            message(FATAL_ERROR "expected no Windows error line\n${report}")
        endif()
    elseif(NOT count EQUAL 2 OR NOT second_line MATCHES "^  Windows error ${WINDOWS_ERROR} \\(0x[0-9A-F]+\\): .")
        message(FATAL_ERROR "expected Windows error ${WINDOWS_ERROR} with its message text\n${report}")
    endif()
endfunction()

if(DEFINED REGISTRY AND NOT REGISTRY STREQUAL "")
    import_registry("${REGISTRY}")
endif()
if(DEFINED SCENARIO)
    file(REMOVE "${CALL_LOG}")
    set_stand_in_path(Scenario "${SCENARIO}")
    set_stand_in_path(CallLog "${CALL_LOG}")
endif()

windows_path(plugin "${PLUGIN}")
string(REPLACE "|" ";" args "${ARGS}")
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

set(server_stopped TRUE)
if(DEFINED SCENARIO)
    wait_for_server_stop()
    foreach(name Scenario CallLog)
        execute_process(COMMAND ${emulator} reg delete "${stand_in_key}" /v ${name} /f OUTPUT_QUIET ERROR_QUIET)
    endforeach()
endif()
if(NOT exit_code STREQUAL EXIT_CODE)
    message(FATAL_ERROR "expected exit code ${EXIT_CODE}\n${report}")
endif()
if(NOT server_stopped)
    message(FATAL_ERROR "the stand-in updater did not log its end within a minute; see ${CALL_LOG}\n${report}")
endif()

if(CHECK STREQUAL "output")
    check_output()
elseif(CHECK STREQUAL "match")
    check_match()
elseif(CHECK STREQUAL "timed")
    check_timed()
elseif(CHECK STREQUAL "error")
    check_error()
elseif(CHECK STREQUAL "printed")
    message("${output}")
else()
    message(FATAL_ERROR "unknown CHECK \"${CHECK}\"")
endif()
