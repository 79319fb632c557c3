# Cross build for 64-bit Windows with Debian's mingw-w64 g++ (posix threads variant,
# which is the one that provides std::thread and std::mutex). The test command
# compiles the tree with it (the windows-gcc preset, which links nothing:
# CompileOnly.cmake), so that g++'s warnings guard the code beside clang's;
# the DLL that ships and that the tests run is clang's (mingw-w64-x86_64.cmake).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${TOOLCHAIN_PREFIX}-gcc-posix)
set(TRELLAN_TOOLCHAIN_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-posix)
set(CMAKE_CXX_COMPILER ${TRELLAN_TOOLCHAIN_CXX_COMPILER})
set(CMAKE_RC_COMPILER  ${TOOLCHAIN_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# A tree first configured with another compiler or toolchain file stops with
# what to do (SameToolchain.cmake).
set(TRELLAN_TOOLCHAIN_FILE ${CMAKE_CURRENT_LIST_FILE})
set(CMAKE_PROJECT_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/SameToolchain.cmake)
