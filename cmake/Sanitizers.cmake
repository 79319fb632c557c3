# The native tree's instrumentation, as INTERFACE targets that the
# instrumented copies of the codec (trellan_instrumented_codec) and the
# programs built on them link; TavroCodec and the benchmarks stay without.

# AddressSanitizer and UndefinedBehaviorSanitizer. Every report ends the
# program (UBSan's would not by default), so that no test or fuzz run
# passes over one.
add_library(trellan_sanitizers INTERFACE)
set(sanitizer_options -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
target_compile_options(trellan_sanitizers INTERFACE ${sanitizer_options})
target_link_options(trellan_sanitizers INTERFACE ${sanitizer_options})

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # libFuzzer's coverage instrumentation, for the code under test...
    add_library(trellan_fuzz_coverage INTERFACE)
    target_compile_options(trellan_fuzz_coverage INTERFACE -fsanitize=fuzzer-no-link)
    target_link_libraries(trellan_fuzz_coverage INTERFACE trellan_sanitizers)
    # ...and a fuzz target's own code with libFuzzer's main linked in.
    add_library(trellan_fuzzer INTERFACE)
    target_compile_options(trellan_fuzzer INTERFACE -fsanitize=fuzzer)
    target_link_options(trellan_fuzzer INTERFACE -fsanitize=fuzzer)
    target_link_libraries(trellan_fuzzer INTERFACE trellan_fuzz_coverage)
endif()
