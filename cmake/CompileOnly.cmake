# The rules of a tree that compiles every source and links nothing (the
# windows-gcc preset, for g++'s warnings): a link only touches the files it
# would write, so that what depends on a binary still builds. CMake reads this
# file after its own rules (CMAKE_USER_MAKE_RULES_OVERRIDE); the projects of
# its compiler checks link for real.
if(PROJECT_NAME STREQUAL "CMAKE_TRY_COMPILE")
    return()
endif()
foreach(lang C CXX)
    foreach(rule LINK_EXECUTABLE CREATE_SHARED_LIBRARY CREATE_SHARED_MODULE)
        set(CMAKE_${lang}_${rule} "\"${CMAKE_COMMAND}\" -E touch <TARGET> <TARGET_IMPLIB>")
    endforeach()
endforeach()
