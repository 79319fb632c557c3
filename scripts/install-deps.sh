#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, when missing.
set -euo pipefail

packages=(
    cmake ninja-build python3
    g++-mingw-w64-x86-64-posix mingw-w64-tools   # mingw-w64's runtime, GCC's libstdc++, g++ for its warnings, widl
    clang-19 lld-19 llvm-19                      # the Windows build: clang and lld in MinGW mode, PDBs, llvm-pdbutil and llvm-symbolizer
    clang-format-19                              # the layout check of the C++ files (.clang-format)
    wine wine64 libwine-dev                      # runs the Windows tests; IDL files for widl
    googletest libgtest-dev                      # GoogleTest sources (cross) and native build
    libbenchmark-dev libmsgpack-dev libmsgpack-cxx-dev   # codec benchmarks and the reference they are measured against
    valgrind                                     # instruction counts of the codec (callgrind)
    g++ clang libclang-rt-14-dev                 # native sanitizer tests and libFuzzer
    clang-tools-14 lld llvm                      # clang-cl, lld-link, llvm-dlltool: the MSVC-ABI test host
    osslsigncode openssl                         # Authenticode signing of the release, its test certificates
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done

if ((${#missing[@]})); then
    echo "installing: ${missing[*]}"
    sudo=""
    [[ $(id -u) -ne 0 ]] && sudo=sudo
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi
