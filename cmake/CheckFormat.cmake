# ctest's format.clang_format: every C++ file that git tracks against the
# root .clang-format. Fails naming each file whose layout is off, with
# clang-format's own line:column messages above.
#   cmake -D CLANG_FORMAT=<program> -D SOURCE_DIR=<checkout> -P CheckFormat.cmake
if(NOT CLANG_FORMAT)
    message(FATAL_ERROR "clang-format-19 was not found when the tree was configured (scripts/install-deps.sh installs it)")
endif()

execute_process(COMMAND git ls-files -- "*.cpp" "*.h"
                WORKING_DIRECTORY "${SOURCE_DIR}"
                OUTPUT_VARIABLE tracked
                RESULT_VARIABLE listed
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT listed EQUAL 0 OR tracked STREQUAL "")
    message(FATAL_ERROR "git ls-files listed no C++ files in ${SOURCE_DIR}")
endif()
string(REPLACE "\n" ";" files "${tracked}")

execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${files}
                WORKING_DIRECTORY "${SOURCE_DIR}"
                ERROR_VARIABLE messages
                RESULT_VARIABLE formatted)
if(NOT formatted EQUAL 0)
    string(REGEX MATCHALL "[^\n]+:[0-9]+:[0-9]+: error:" located "${messages}")
    set(off "")
    foreach(line IN LISTS located)
        string(REGEX REPLACE ":[0-9]+:[0-9]+: error:$" "" file "${line}")
        list(APPEND off "${file}")
    endforeach()
    list(REMOVE_DUPLICATES off)
    list(LENGTH off count)
    list(JOIN off "\n  " named)
    message("${messages}")
    message(FATAL_ERROR "${count} file(s) off the layout of .clang-format:\n  ${named}\n"
                        "fix with: git ls-files '*.cpp' '*.h' | xargs ${CLANG_FORMAT} -i")
endif()
