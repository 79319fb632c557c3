# The kinds of target of the project's own code, each with what every target
# of its kind gets: the project's warnings, the Windows binary settings
# (HardenedWindowsBinaries.cmake and ControlFlowGuard.cmake, when the tree has
# them) and, for test programs, their registration with ctest. A target's
# definition then says only what is particular to it, with the usual
# target_link_libraries and friends after the call.
#
#   trellan_add_library(NAME [GENERATED] source...)  a static library
#   trellan_add_dll(NAME source...)                   a DLL named NAME.dll
#   trellan_add_program(NAME [WMAIN] source...)      a tool, stand-in or benchmark
#   trellan_add_windows_test(NAME [OWN_MAIN] [PLUGIN_BESIDE] [LOCKS resource...]
#                            [TIMEOUT seconds] [NOT_DISCOVERED] SOURCES source...)
#   trellan_add_native_test(NAME source...)
#
# GENERATED: code the project does not write (the IDL compiler's), compiled
# without the project's warnings. WMAIN: the entry point is wmain, for wide
# command-line arguments.
#
# A new Windows test program, say, is one call and what is its own:
#   trellan_add_windows_test(FooTest PLUGIN_BESIDE LOCKS UpdaterRegistry SOURCES FooTest.cpp)
#   target_link_libraries(FooTest PRIVATE TrellanPluginCoreChecked WindowsTestSupport)
# (trellan_add_windows_test is for the folders under tests/windows, which
# include WindowsTests.cmake.)

# The settings every target of the project's own code takes: a shipped
# binary's code comes from many of the libraries, and a test program needs
# the static runtime to run under Wine.
function(trellan_target_settings name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "GENERATED" "" "")
    if(TARGET trellan_windows_binary)
        target_link_libraries(${name} PRIVATE trellan_windows_binary)
    endif()
    if(NOT arg_GENERATED)
        target_link_libraries(${name} PRIVATE trellan_warnings)
    endif()
endfunction()

function(trellan_add_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "GENERATED" "" "")
    add_library(${name} STATIC ${arg_UNPARSED_ARGUMENTS})
    if(arg_GENERATED)
        trellan_target_settings(${name} GENERATED)
    else()
        trellan_target_settings(${name})
    endif()
endfunction()

function(trellan_add_dll name)
    add_library(${name} SHARED ${ARGN})
    trellan_target_settings(${name})
    set_target_properties(${name} PROPERTIES PREFIX "")
endfunction()

function(trellan_add_program name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "WMAIN" "" "")
    add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
    trellan_target_settings(${name})
    if(arg_WMAIN AND MINGW)
        target_link_options(${name} PRIVATE -municode)
    endif()
endfunction()

# A GoogleTest program that runs under Wine, linking GoogleTest's main
# (OWN_MAIN: GoogleTest without it). Its cases become ctest tests by
# windows_gtest (WindowsTests.cmake) with LOCKS and TIMEOUT; a target whose
# suites take different locks has them from windows_gtest_group calls before
# this one. NOT_DISCOVERED: the program is run by a test of its own instead.
# PLUGIN_BESIDE: the tests' TrellanPlugin.dll is copied beside the program.
function(trellan_add_windows_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_MAIN;PLUGIN_BESIDE;NOT_DISCOVERED" "TIMEOUT" "LOCKS;SOURCES")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "trellan_add_windows_test(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    trellan_add_program(${name} ${arg_SOURCES})
    if(arg_OWN_MAIN)
        target_link_libraries(${name} PRIVATE GTest::gtest)
    else()
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    if(arg_PLUGIN_BESIDE)
        copy_plugin_beside(${name})
    endif()
    if(NOT arg_NOT_DISCOVERED)
        set(timeout "")
        if(arg_TIMEOUT)
            set(timeout TIMEOUT ${arg_TIMEOUT})
        endif()
        windows_gtest(${name} LOCKS ${arg_LOCKS} ${timeout})
    endif()
endfunction()

# A GoogleTest program of the native tree; its cases are listed after the build.
function(trellan_add_native_test name)
    trellan_add_program(${name} ${ARGN})
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
    gtest_discover_tests(${name})
endfunction()

# The image version of a binary's PE header: the project's major.minor.
# Not through CMake's VERSION property, which names an executable's file
# after the version (with a link to it), and which lld 19's MinGW driver
# ignores (--major-image-version).
function(trellan_image_version target)
    set(image_version ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
    if(MSVC)
        target_link_options(${target} PRIVATE /VERSION:${image_version})
    elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        target_link_options(${target} PRIVATE LINKER:-Xlink=/version:${image_version})
    else()
        target_link_options(${target} PRIVATE LINKER:--major-image-version,${PROJECT_VERSION_MAJOR}
                                              LINKER:--minor-image-version,${PROJECT_VERSION_MINOR})
    endif()
endfunction()
