# trellan_separate_debug_info(target)
# Moves the debug information of a GNU-built Windows binary into a file of its
# own beside it, <binary>.debug, and leaves the binary stripped of debug
# sections and symbols, with a .gnu_debuglink (file name and CRC-32) that gdb
# and addr2line follow. The build id (a CodeView record in the PE debug
# directory, a hash of the image) is in both files, so a crash dump's module
# list names the symbols it needs. objcopy would stamp the image with the
# current time; SOURCE_DATE_EPOCH=0 keeps the zero stamp of the link.
function(trellan_separate_debug_info target)
    target_link_options(${target} PRIVATE LINKER:--build-id)
    set(binary $<TARGET_FILE:${target}>)
    set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${objcopy} --only-keep-debug ${binary} ${binary}.debug
        COMMAND ${objcopy} --strip-all --add-gnu-debuglink=${binary}.debug ${binary}
        COMMENT "Moving the debug information of ${target} to $<TARGET_FILE_NAME:${target}>.debug"
        VERBATIM)
endfunction()
