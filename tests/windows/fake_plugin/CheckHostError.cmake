# Runs zorvhost with a command line that must fail and checks what it says.
#   HOST, PLUGIN, ARGS, EMULATOR, EXIT_CODE  as for RunHost.cmake
#   FIRST_LINE     the first line expected on standard error, with the
#                  plug-in's path written as PLUGIN
#   WINDOWS_ERROR  the Windows error code that the second line must give, or
#                  "-" when the failure has none
# Standard output stays empty and standard error ends its lines in LF only.
# A usage error (exit code 2) is followed by the one-line usage and nothing
# else; a load failure by the Windows error, when there is one.

cmake_policy(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/ZorvhostRun.cmake)
run_zorvhost()

if(NOT output STREQUAL "")
    message(FATAL_ERROR "standard output is not empty\n${report}")
endif()
if(errors MATCHES "\r")
    message(FATAL_ERROR "standard error has a carriage return\n${report}")
endif()

string(REPLACE "${plugin}" "PLUGIN" shown "${errors}")
set(lines "")
while(NOT shown STREQUAL "")
    string(FIND "${shown}" "\n" line_end)
    if(line_end EQUAL -1)
        message(FATAL_ERROR "standard error's last line has no line end\n${report}")
    endif()
    string(SUBSTRING "${shown}" 0 ${line_end} line)
    math(EXPR rest_start "${line_end} + 1")
    string(SUBSTRING "${shown}" ${rest_start} -1 shown)
    # Kept apart from CMake's list syntax: the lines hold "[" and "]".
    list(LENGTH lines count)
    set(line_${count} "${line}")
    list(APPEND lines ${count})
endwhile()
list(LENGTH lines count)

if(count EQUAL 0 OR NOT line_0 STREQUAL FIRST_LINE)
    message(FATAL_ERROR "first line on standard error differs\n--- expected\n${FIRST_LINE}\n${report}")
endif()
if(EXIT_CODE EQUAL 2)
    if(NOT count EQUAL 2 OR NOT line_1 STREQUAL
       "usage: zorvhost [watch] [options] PLUGIN.dll [Key[:type]=Value ...]; see zorvhost --help")
        message(FATAL_ERROR "a usage error must be followed by the one-line usage only\n${report}")
    endif()
elseif(WINDOWS_ERROR STREQUAL "-")
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "expected no Windows error line\n${report}")
    endif()
elseif(NOT count EQUAL 2 OR NOT line_1 MATCHES "^  Windows error ${WINDOWS_ERROR} \\(0x[0-9A-F]+\\): .")
    message(FATAL_ERROR "expected Windows error ${WINDOWS_ERROR} with its message text\n${report}")
endif()
