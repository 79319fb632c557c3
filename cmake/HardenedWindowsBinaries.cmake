# Compiler and linker settings for every Windows binary of the GNU build: the
# protections that Windows binary analysers look for, and output that depends
# on the sources alone. tests/windows/plugin/CheckShippedDll.py checks the
# shipped DLL for each of them.

# Stack canaries on every function with a local array or an address-taken
# local. Given to the link as well, so that the driver adds the guard code
# (libssp), which -static links in.
add_compile_options(-fstack-protector-strong)
add_link_options(-fstack-protector-strong)
# Checked memcpy/memset/strcpy where the destination's size is known. The
# headers take it only when optimising, so Debug builds go without.
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)

# ASLR with a 64-bit base, DEP. ld 2.40 sets these by default already;
# they are spelled out so that another linker version cannot drop them.
add_link_options(LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat)

# Reproducible output: no link time in the COFF header or the export
# directory, and no build folder in debug information or __FILE__. Source
# files are then named relative to the source folder, and the build folder
# (the compiler's working folder) becomes "."; it is given last so that it
# wins when the build folder lies inside the source folder.
add_link_options(LINKER:--no-insert-timestamp)
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
