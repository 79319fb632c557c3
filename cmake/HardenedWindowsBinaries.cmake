# Compiler and linker settings for every Windows binary of the GNU-style
# builds (clang with lld, which ships, and g++, which only compiles), as
# INTERFACE targets: the protections that Windows binary reviews look for,
# and output that depends on the sources alone. tests/windows/plugin/
# CheckShippedDll.py checks the shipped DLL and zorvhost.exe for each of them.
# trellan_windows_binary gathers them; every target made by the functions of
# TrellanTargets.cmake links it.

# Self-contained binaries: the C++ runtime and winpthreads linked in, so that
# a binary imports Windows system DLLs only and runs under Wine as it is.
add_library(trellan_static_runtime INTERFACE)
target_link_options(trellan_static_runtime INTERFACE -static -static-libgcc -static-libstdc++)

add_library(trellan_hardening INTERFACE)
# Stack canaries on every function with a local array or an address-taken
# local. Given to the link as well, so that the driver adds the guard code
# (libssp), which -static links in.
target_compile_options(trellan_hardening INTERFACE -fstack-protector-strong)
target_link_options(trellan_hardening INTERFACE -fstack-protector-strong)
# Checked memcpy/memset/strcpy where the destination's size is known. The
# headers take it only when optimising, so Debug builds go without.
target_compile_definitions(trellan_hardening INTERFACE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
# ASLR with a 64-bit base, DEP. Both linkers set these by default already;
# they are spelled out so that another linker version cannot drop them.
target_link_options(trellan_hardening INTERFACE LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Shadow-stack (CET) compatible: the linked code returns only to where it
    # was called from, and unwinds (C++ exceptions, longjmp) through the
    # system's RtlUnwindEx, which keeps the shadow stack in step
    # (docs/release.md says what the images were searched for).
    target_link_options(trellan_hardening INTERFACE LINKER:-Xlink=/cetcompat)
    if(TRELLAN_CONTROL_FLOW_GUARD)
        # The DLLs an image imports are loaded from System32 only, never from
        # the program's folder or the current one (the load configuration's
        # DependentLoadFlags = LOAD_LIBRARY_SEARCH_SYSTEM32; the load
        # configuration comes with control-flow guard).
        target_link_options(trellan_hardening INTERFACE LINKER:-Xlink=/dependentloadflag:0x800)
    endif()
endif()
# The oldest Windows the binaries are for: Windows 10, where the Universal
# CRT (whose heap the boundary buffers live on) is part of the system. The
# headers say which Windows each binary needs.
set(TRELLAN_MINIMUM_WINDOWS 10.0)
string(REPLACE "." ";" minimum_windows ${TRELLAN_MINIMUM_WINDOWS})
list(GET minimum_windows 0 windows_major)
list(GET minimum_windows 1 windows_minor)
target_link_options(trellan_hardening INTERFACE
    LINKER:--major-os-version=${windows_major} LINKER:--minor-os-version=${windows_minor}
    LINKER:--major-subsystem-version=${windows_major} LINKER:--minor-subsystem-version=${windows_minor})

# Output that depends on the sources alone, and with clang its debug
# information in a PDB beside each binary.
add_library(trellan_reproducible INTERFACE)
# No build folder in debug information or __FILE__. Source files are then
# named relative to the source folder, and the build folder (the compiler's
# working folder) becomes "."; it is given last so that it wins when the
# build folder lies inside the source folder.
target_compile_options(trellan_reproducible INTERFACE -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
                                                      -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Debug information as CodeView in a PDB beside each binary
    # (lld's --pdb= with no name: <binary>.pdb). The binary keeps no DWARF
    # and no COFF symbol table (-s), and its CodeView record names the PDB
    # without a folder (%_PDB% is the PDB's file name), as a symbol server
    # and a debugger beside the DLL look it up.
    # No build folder in the PDB either: the compiler's command line, with
    # its absolute include folders, stays out; each object names itself and
    # its folder relative to the build folder (-fdebug-compilation-dir),
    # and lld, which makes every relative path in the PDB absolute, puts
    # "." before them instead of its working folder (/pdbsourcepath).
    target_compile_options(trellan_reproducible INTERFACE -gcodeview -gno-codeview-command-line -fdebug-compilation-dir=.)
    # Each source file's checksum in the PDB as SHA-256 (clang's default is
    # MD5, which binary reviews reject: a debugger matches sources by it).
    target_compile_options(trellan_reproducible INTERFACE "SHELL:-Xclang -gsrc-hash=sha256")
    target_link_options(trellan_reproducible INTERFACE
        LINKER:--pdb= LINKER:-s LINKER:-Xlink=/pdbaltpath:%_PDB% LINKER:-Xlink=/pdbsourcepath:.)
    # The time stamp in the headers and the PDB's id are a hash of the
    # content (/Brepro), not the link time: symbol servers index a DLL by its
    # time stamp and image size, and two builds of the same sources give
    # the same bytes.
    target_link_options(trellan_reproducible INTERFACE LINKER:-Xlink=/Brepro)
else()
    # g++ and ld: no link time in the COFF header or the export directory.
    target_link_options(trellan_reproducible INTERFACE LINKER:--no-insert-timestamp)
endif()

add_library(trellan_windows_binary INTERFACE)
target_link_libraries(trellan_windows_binary INTERFACE trellan_static_runtime trellan_hardening trellan_reproducible)
