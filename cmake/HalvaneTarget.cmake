# Common settings of the project's own libraries, tests and plug-ins.

# halvane_add_library(<name> <sources...>): one static library for one source folder.
function(halvane_add_library name)
    add_library(${name} STATIC ${ARGN})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    halvane_configure_target(${name})
endfunction()

# Warnings and platform settings shared by every target the project compiles itself.
function(halvane_configure_target name)
    target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
    set_target_properties(${name} PROPERTIES
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
endfunction()
