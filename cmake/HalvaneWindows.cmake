# 32-bit Windows programs cross-built with MinGW-w64 (the installer's host detector and the
# programs that test it under Wine). They are plain C, linked with the run-time statically
# where MinGW can (libgcc), and built by one compiler call each, again only when one of their
# files changed.

find_program(HALVANE_MINGW_CC i686-w64-mingw32-gcc)
find_program(HALVANE_MINGW_OBJDUMP i686-w64-mingw32-objdump)

# halvane_add_windows_program(<target> OUTPUT <file> SOURCES <files...> [DEPENDS <files...>]
#                             [OPTIONS <compiler options...>])
# Builds OUTPUT (an .exe, or a .dll with OPTIONS -shared and a .def file among SOURCES) as part
# of the normal build. DEPENDS lists the headers the sources include.
function(halvane_add_windows_program target)
    cmake_parse_arguments(ARG "" "OUTPUT" "SOURCES;DEPENDS;OPTIONS" ${ARGN})
    if(NOT HALVANE_MINGW_CC)
        message(FATAL_ERROR "i686-w64-mingw32-gcc not found: run ./scripts/setup.sh, "
                            "or configure with -DHALVANE_BUILD_INSTALLER=OFF")
    endif()
    get_filename_component(output_dir "${ARG_OUTPUT}" DIRECTORY)
    add_custom_command(OUTPUT "${ARG_OUTPUT}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_dir}"
        COMMAND "${HALVANE_MINGW_CC}" -std=c11 -O2 -Wall -Wextra -Wno-unused-parameter -Werror
                -DUNICODE -D_UNICODE -I "${PROJECT_SOURCE_DIR}"
                -static -static-libgcc -s -Wl,--no-insert-timestamp
                ${ARG_OPTIONS} -o "${ARG_OUTPUT}" ${ARG_SOURCES}
        DEPENDS ${ARG_SOURCES} ${ARG_DEPENDS}
        WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
        COMMENT "Cross-building ${ARG_OUTPUT}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS "${ARG_OUTPUT}")
endfunction()
