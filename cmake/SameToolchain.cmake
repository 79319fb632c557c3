# Read after each project() of a tree that one of the project's toolchain
# files configures. CMake takes a tree's compilers and toolchain file from
# the tree's first configure and keeps them, even when the toolchain file
# later names another compiler or the tree is configured with another
# toolchain file: such a tree stops here, with what to do.
function(trellan_same_toolchain)
    file(REAL_PATH "${CMAKE_TOOLCHAIN_FILE}" requested BASE_DIRECTORY "${CMAKE_BINARY_DIR}")
    file(REAL_PATH "${TRELLAN_TOOLCHAIN_FILE}" kept)
    get_filename_component(compiler "${CMAKE_CXX_COMPILER}" NAME)
    if(NOT requested STREQUAL kept)
        set(problem "was configured with the toolchain file ${kept}, not ${requested}")
    elseif(NOT compiler STREQUAL TRELLAN_TOOLCHAIN_CXX_COMPILER)
        set(problem "was configured with ${CMAKE_CXX_COMPILER}; its toolchain file now names ${TRELLAN_TOOLCHAIN_CXX_COMPILER}")
    endif()
    if(DEFINED problem)
        message(FATAL_ERROR "${CMAKE_BINARY_DIR} ${problem}, and CMake keeps a tree's first compiler. "
            "Configure the tree anew: cmake --fresh --preset NAME (its Wine prefix is kept).")
    endif()
endfunction()

if(NOT PROJECT_NAME STREQUAL "CMAKE_TRY_COMPILE")
    trellan_same_toolchain()
endif()
