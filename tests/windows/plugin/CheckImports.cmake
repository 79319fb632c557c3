cmake_minimum_required(VERSION 3.20)
# Fails unless the DLL imports Windows system DLLs only (the C++ runtime and
# the threads library are linked in), takes the heap of its boundary buffers
# from the Universal CRT's API set, and exports QueryLibrary alone, unmangled.
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${DLL}")
endif()

# msvcrt.dll is the runtime that mingw-w64's code inside the DLL uses;
# api-ms-win-crt-heap-l1-1-0.dll is the Universal CRT's heap, which the host's
# buffers live on. Both come with Windows.
set(system_dlls KERNEL32.dll ADVAPI32.dll USER32.dll SHELL32.dll ole32.dll OLEAUT32.dll msvcrt.dll
                api-ms-win-crt-heap-l1-1-0.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(line IN LISTS imports)
    string(REPLACE "DLL Name: " "" name "${line}")
    if(NOT name IN_LIST system_dlls)
        message(FATAL_ERROR "imports a DLL that is not part of Windows: ${name}")
    endif()
endforeach()

string(REGEX MATCH "DLL Name: api-ms-win-crt-heap-l1-1-0\\.dll\n[^\n]*\n((\t[0-9a-f]+\t +[0-9]+  [^\n]+\n)*)" heap
       "${dump}")
string(REGEX REPLACE "\t[0-9a-f]+\t +[0-9]+  " "" heap_functions "${CMAKE_MATCH_1}")
string(REPLACE "\n" ";" heap_functions "${heap_functions}")
list(REMOVE_ITEM heap_functions "")
list(SORT heap_functions)
if(NOT heap_functions STREQUAL "free;malloc")
    message(FATAL_ERROR "expected malloc and free from the Universal CRT's heap, found: ${heap_functions}")
endif()

string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n((\t\\[[ 0-9]+\\] [^\n]*\n)*)" table "${dump}")
if(NOT CMAKE_MATCH_1 STREQUAL "\t[   0] QueryLibrary\n")
    message(FATAL_ERROR "expected the one export QueryLibrary, found:\n${CMAKE_MATCH_1}")
endif()
