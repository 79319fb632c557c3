# Cross build for 64-bit Windows with Debian's clang 19 and lld 19 in MinGW
# mode: mingw-w64's headers and runtime, and GCC's posix-threads libstdc++
# (the one that provides std::thread and std::mutex), which clang finds in
# /usr/lib/gcc/x86_64-w64-mingw32/12-posix by itself. This is the build that
# ships and that the tests run: lld writes the PDB that Windows debuggers
# read and the control-flow guard tables that GCC cannot.
# cmake/mingw-w64-x86_64-gcc.cmake builds the same tree with g++.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   clang-19)
set(TRELLAN_TOOLCHAIN_CXX_COMPILER clang++-19)
set(CMAKE_CXX_COMPILER ${TRELLAN_TOOLCHAIN_CXX_COMPILER})
set(CMAKE_C_COMPILER_TARGET   ${TOOLCHAIN_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${TOOLCHAIN_PREFIX})
set(CMAKE_ASM_COMPILER clang-19)
set(CMAKE_ASM_COMPILER_TARGET ${TOOLCHAIN_PREFIX})
set(CMAKE_RC_COMPILER  ${TOOLCHAIN_PREFIX}-windres)
set(CMAKE_AR           /usr/bin/llvm-ar-19)
set(CMAKE_RANLIB       /usr/bin/llvm-ranlib-19)

# libstdc++ keeps its thread-local variables (std::call_once's among them) in
# emulated TLS, as GCC does on this target; clang's native TLS would not meet
# them ("undefined symbol: std::__once_callable").
string(APPEND CMAKE_C_FLAGS_INIT " -femulated-tls")
string(APPEND CMAKE_CXX_FLAGS_INIT " -femulated-tls")
# lld 19 (/usr/bin/ld.lld may be an older lld), and winpthreads for
# std::thread, which g++'s posix variant adds by itself and clang does not
# (the project links statically, so it is libwinpthread.a).
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "--ld-path=/usr/bin/ld.lld-19 -lwinpthread")
endforeach()
# The clang driver turns each folder of the environment's LIBRARY_PATH into a
# -libpath: of the link, and lld writes the link's command line into the PDB,
# whose contents the binary's build id (/Brepro) is a hash of: links run
# without it, so that the PDB and the binary do not depend on the machine's
# environment. The project links the toolchain's libraries only.
set(CMAKE_C_LINKER_LAUNCHER env -u LIBRARY_PATH)
set(CMAKE_CXX_LINKER_LAUNCHER env -u LIBRARY_PATH)

set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# A tree first configured with another compiler or toolchain file stops with
# what to do (SameToolchain.cmake).
set(TRELLAN_TOOLCHAIN_FILE ${CMAKE_CURRENT_LIST_FILE})
set(CMAKE_PROJECT_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/SameToolchain.cmake)
