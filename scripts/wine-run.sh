#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix: wine-run.sh PREFIX PROGRAM [ARGS...]
# The tree's CMAKE_CROSSCOMPILING_EMULATOR and the scripts' one way to start
# Wine: it sets Wine's environment and starts Wine without address-space
# randomisation, which CMake has no means to.
#
# Without address-space randomisation (setarch -R, inherited by the processes
# Wine starts from it): Linux places a 64-bit process's heap anywhere in the
# gigabyte above Wine's preloader, which takes in the page where Wine must map
# the shared user data (0x7ffe0000); when the heap lands there the process
# ends before the program runs, with exit code 1 and, at WINEDEBUG=err+all,
# "wine: failed to map the shared user data: c0000018". Seen once in 1,500
# starts here (2027-01-03, in a loop of 1,500 program starts; heaps seen from
# 0x8060e000 to 0xb95c5000); without randomisation it started at 0x7d005000
# in each run looked at, 15 MB below that page.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX="$prefix"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=(setarch "$(uname -m)" -R wine)
# A program that finds no server of its prefix running starts one, and
# Wine's services with it, which hold the program's output open until the
# server ends, seconds after the program: whoever reads that output waits
# for them (ctest lists each test program's cases so, before the WineServer
# fixture starts the tests' server), and the next program starts them anew.
# A server is started here instead (exit code 2: one runs already), detached,
# with its services on no output; it ends seconds after its last program.
if setsid -w wineserver </dev/null >/dev/null 2>&1; then
    "${wine[@]}" cmd /c exit </dev/null >/dev/null 2>&1 || true
fi
exec "${wine[@]}" "$@"
