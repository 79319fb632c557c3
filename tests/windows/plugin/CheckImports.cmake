cmake_minimum_required(VERSION 3.20)
# Fails unless the DLL imports Windows system DLLs only (the C++ runtime and
# the threads library are linked in) and exports QueryLibrary alone, unmangled.
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${DLL}")
endif()

set(system_dlls KERNEL32.dll ADVAPI32.dll USER32.dll SHELL32.dll ole32.dll OLEAUT32.dll msvcrt.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(line IN LISTS imports)
    string(REPLACE "DLL Name: " "" name "${line}")
    if(NOT name IN_LIST system_dlls)
        message(FATAL_ERROR "imports a DLL that is not part of Windows: ${name}")
    endif()
endforeach()

string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n((\t\\[[ 0-9]+\\] [^\n]*\n)*)" table "${dump}")
if(NOT CMAKE_MATCH_1 STREQUAL "\t[   0] QueryLibrary\n")
    message(FATAL_ERROR "expected the one export QueryLibrary, found:\n${CMAKE_MATCH_1}")
endif()
