# Run by the ctest tests of the fuzz targets (label fuzz): one libFuzzer target
# for FUZZ_SECONDS seconds (from the environment when the test runs, default
# 60), from a fresh copy of its seed corpus, so that the inputs it adds stay in
# the build tree. A crash's input goes to ARTIFACT_PREFIX*, the fuzzer's whole
# output to WORK/fuzz.log.
#   cmake -DFUZZER=program -DSEEDS=folder -DWORK=folder -DARTIFACT_PREFIX=prefix -P RunFuzzer.cmake
set(seconds 60)
if(DEFINED ENV{FUZZ_SECONDS})
    set(seconds "$ENV{FUZZ_SECONDS}")
endif()
if(NOT seconds MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "FUZZ_SECONDS is '${seconds}', not a whole number of seconds")
endif()

file(REMOVE_RECURSE "${WORK}")
file(COPY "${SEEDS}/" DESTINATION "${WORK}/corpus")
get_filename_component(artifacts "${ARTIFACT_PREFIX}" DIRECTORY)
file(MAKE_DIRECTORY "${artifacts}")
set(log "${WORK}/fuzz.log")
# libFuzzer ends the run after max_total_time and an input after -timeout;
# the bound here is a liveness bound, for a fuzzer that does neither.
math(EXPR bound "${seconds} + 300")
execute_process(
    COMMAND "${FUZZER}" -max_total_time=${seconds} -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
            "-artifact_prefix=${ARTIFACT_PREFIX}" "${WORK}/corpus"
    OUTPUT_FILE "${log}" ERROR_FILE "${log}" RESULT_VARIABLE result TIMEOUT ${bound})

if(NOT result EQUAL 0)
    # The report of a crash is at the end of the output.
    file(SIZE "${log}" size)
    set(offset 0)
    if(size GREATER 8000)
        math(EXPR offset "${size} - 8000")
    endif()
    file(READ "${log}" tail OFFSET ${offset})
    message("${tail}")
    message(FATAL_ERROR "${FUZZER}: ${result}; crash inputs in ${artifacts}, the whole output in ${log}")
endif()
file(STRINGS "${log}" units REGEX "^stat::number_of_executed_units: [0-9]+$")
string(REGEX REPLACE "[^0-9]" "" units "${units}")
message("${units} inputs run in ${seconds} s")
