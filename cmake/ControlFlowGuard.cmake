# Control-flow guard for every Windows binary of the clang build: indirect
# calls go through the guard's dispatch pointer (-mguard=cf), lld writes the
# guard function table and sets IMAGE_DLLCHARACTERISTICS_GUARD_CF
# (--guard-cf), and every image links the load configuration that names
# them (Service/ServiceSDK/control_flow_guard/, which says why the runtime's
# is missing). --require-defined keeps the load configuration in an image
# whose code makes no indirect call. trellan_windows_binary takes the options
# and the load configuration below.
#
# TRELLAN_GUARD_SOURCES is that unit. The library below is its shipped form,
# whose guard check returns for Windows to replace; a test build compiles the
# same sources with TRELLAN_TEST_BUILD=1 into its own target, and then every
# indirect call of that image is checked against its guard table (an
# image's own objects come before the library, which the linker then leaves
# out).
enable_language(ASM)
set(guard_folder ${PROJECT_SOURCE_DIR}/Service/ServiceSDK/control_flow_guard)
set(TRELLAN_GUARD_SOURCES ${guard_folder}/LoadConfig.S ${guard_folder}/GuardTable.cpp ${guard_folder}/EnforcedCheck.cpp)

add_library(trellan_control_flow_guard INTERFACE)
target_compile_options(trellan_control_flow_guard INTERFACE $<$<COMPILE_LANGUAGE:C,CXX>:-mguard=cf>)
target_link_options(trellan_control_flow_guard INTERFACE LINKER:--guard-cf LINKER:--require-defined=_load_config_used)

add_library(ControlFlowGuard STATIC ${TRELLAN_GUARD_SOURCES})
target_include_directories(ControlFlowGuard PUBLIC ${PROJECT_SOURCE_DIR})
# Compiled as every image's own code is; it cannot link trellan_windows_binary,
# which links it.
target_link_libraries(ControlFlowGuard PRIVATE trellan_hardening trellan_reproducible trellan_control_flow_guard
                                               trellan_warnings)

target_link_libraries(trellan_windows_binary INTERFACE trellan_control_flow_guard ControlFlowGuard)

# lld's table lacks functions of GCC's prebuilt runtime whose addresses are
# taken (scripts/guard_targets.py says how); each link of a program or DLL
# ends by adding them, so that no image is marked with the guard while its
# table is incomplete.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(LLVM_OBJDUMP NAMES llvm-objdump-19 REQUIRED)
set(complete_guard_table
    "\"${Python3_EXECUTABLE}\" \"${PROJECT_SOURCE_DIR}/scripts/complete-guard-table.py\" --objdump \"${LLVM_OBJDUMP}\" <TARGET>")
foreach(language C CXX)
    foreach(rule CREATE_SHARED_LIBRARY CREATE_SHARED_MODULE LINK_EXECUTABLE)
        set(CMAKE_${language}_${rule} "${CMAKE_${language}_${rule}} && ${complete_guard_table}")
    endforeach()
endforeach()
