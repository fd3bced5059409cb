# Build steps for the embedded product data: scrambled archives made from readable sources,
# synthetic impulse responses, and the resource table each edition compiles in. The steps are
# small Python 3 scripts in scripts/ (standard library only); each runs again only when one of
# its inputs changes, and leaves its outputs untouched when their content stays the same.

# The scripts need only the standard library of the distribution's Python 3; prefer it over the
# shims of Python version managers, which cost seconds per start.
if(NOT DEFINED Python3_EXECUTABLE AND EXISTS "/usr/bin/python3")
    set(Python3_EXECUTABLE "/usr/bin/python3" CACHE FILEPATH "Python 3 interpreter of the build steps")
endif()
find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)

set(HALVANE_EMBED_SCRIPT "${PROJECT_SOURCE_DIR}/scripts/embed_resources.py")
set(HALVANE_ARCHIVE_SCRIPT "${PROJECT_SOURCE_DIR}/scripts/build_archive.py")
set(HALVANE_RENDER_IR_SCRIPT "${PROJECT_SOURCE_DIR}/scripts/render_impulse_responses.py")
set(HALVANE_SCRIPT_HELPERS "${PROJECT_SOURCE_DIR}/scripts/build_outputs.py")
set(HALVANE_RENDER_IR_HELPERS "${PROJECT_SOURCE_DIR}/scripts/flac_writer.py" "${PROJECT_SOURCE_DIR}/scripts/room_acoustics.py")
set(HALVANE_RENDER_SPRITES_SCRIPT "${PROJECT_SOURCE_DIR}/scripts/render_sprites.py")

# halvane_add_archive(OUTPUT <file> SOURCE_DIR <dir> KEY <key file>)
# Zips every file below SOURCE_DIR (entry names are the relative paths) and scrambles the
# archive with the key. Adding or removing a source file re-runs the configure step.
function(halvane_add_archive)
    cmake_parse_arguments(ARG "" "OUTPUT;SOURCE_DIR;KEY" "" ${ARGN})
    file(GLOB_RECURSE _sources CONFIGURE_DEPENDS "${ARG_SOURCE_DIR}/*")
    list(FILTER _sources EXCLUDE REGEX "/\\.[^/]*$")
    if(NOT _sources)
        message(FATAL_ERROR "The archive ${ARG_OUTPUT} has no sources in ${ARG_SOURCE_DIR}")
    endif()
    get_filename_component(_name "${ARG_OUTPUT}" NAME)
    add_custom_command(
        OUTPUT "${ARG_OUTPUT}"
        COMMAND Python3::Interpreter "${HALVANE_ARCHIVE_SCRIPT}"
                --key "${ARG_KEY}" --output "${ARG_OUTPUT}" "${ARG_SOURCE_DIR}"
        DEPENDS "${HALVANE_ARCHIVE_SCRIPT}" ${HALVANE_SCRIPT_HELPERS} "${ARG_KEY}" ${_sources}
        COMMENT "Building archive ${_name}"
        VERBATIM)
endfunction()

# halvane_add_impulse_response_archive(OUTPUT <file> CONFIG <json> RENDER_DIR <dir> KEY <key>)
# Renders the impulse responses that CONFIG describes into RENDER_DIR as FLAC files and packs
# them into a scrambled archive.
function(halvane_add_impulse_response_archive)
    cmake_parse_arguments(ARG "" "OUTPUT;CONFIG;RENDER_DIR;KEY" "" ${ARGN})
    get_filename_component(_name "${ARG_OUTPUT}" NAME)
    add_custom_command(
        OUTPUT "${ARG_OUTPUT}"
        COMMAND Python3::Interpreter "${HALVANE_RENDER_IR_SCRIPT}"
                --config "${ARG_CONFIG}" --output-dir "${ARG_RENDER_DIR}"
        COMMAND Python3::Interpreter "${HALVANE_ARCHIVE_SCRIPT}"
                --key "${ARG_KEY}" --output "${ARG_OUTPUT}" "${ARG_RENDER_DIR}"
        DEPENDS "${HALVANE_RENDER_IR_SCRIPT}" ${HALVANE_RENDER_IR_HELPERS} "${HALVANE_ARCHIVE_SCRIPT}"
                ${HALVANE_SCRIPT_HELPERS} "${ARG_KEY}" "${ARG_CONFIG}"
        COMMENT "Rendering impulse responses into ${_name}"
        VERBATIM)
endfunction()

# halvane_render_sprites(ART_DIR <dir> OUTPUT_DIR <dir> FONTS <files...> OUTPUTS_VAR <var>)
# Renders the editor's pictures from ART_DIR (palette.toml, layout.json, tooltips.toml, art/)
# into OUTPUT_DIR, each at 1x and @2x, and sets <var> to the list of PNG files. The list comes
# from the renderer itself at configure time; editing any source re-runs the render (and the
# configure step, in case a picture was added). Unchanged pictures keep their files.
function(halvane_render_sprites)
    cmake_parse_arguments(ARG "" "ART_DIR;OUTPUT_DIR;OUTPUTS_VAR" "FONTS" ${ARGN})
    file(GLOB_RECURSE _sources CONFIGURE_DEPENDS
        "${ARG_ART_DIR}/*.py" "${ARG_ART_DIR}/*.toml" "${ARG_ART_DIR}/*.json")
    list(FILTER _sources EXCLUDE REGEX "/__pycache__/")
    execute_process(
        COMMAND "${Python3_EXECUTABLE}" -B "${HALVANE_RENDER_SPRITES_SCRIPT}" --list
                --art-dir "${ARG_ART_DIR}" --output-dir "${ARG_OUTPUT_DIR}"
        OUTPUT_VARIABLE _names
        ERROR_VARIABLE _error
        RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
        message(FATAL_ERROR "Listing the editor's pictures failed (the renderer needs the Debian "
                            "packages python3-cairo, python3-gi, gir1.2-pango-1.0, python3-numpy "
                            "and fonts-inter; scripts/setup.sh installs them):\n${_error}")
    endif()
    string(REGEX REPLACE "\n$" "" _names "${_names}")
    string(REPLACE "\n" ";" _names "${_names}")
    set(_outputs)
    foreach(_name IN LISTS _names)
        list(APPEND _outputs "${ARG_OUTPUT_DIR}/${_name}")
    endforeach()
    add_custom_command(
        OUTPUT ${_outputs}
        COMMAND Python3::Interpreter -B "${HALVANE_RENDER_SPRITES_SCRIPT}"
                --art-dir "${ARG_ART_DIR}" --output-dir "${ARG_OUTPUT_DIR}"
        DEPENDS "${HALVANE_RENDER_SPRITES_SCRIPT}" ${HALVANE_SCRIPT_HELPERS} ${_sources} ${ARG_FONTS}
        COMMENT "Rendering the editor's pictures"
        VERBATIM)
    set(${ARG_OUTPUTS_VAR} ${_outputs} PARENT_SCOPE)
endfunction()

# halvane_add_resource_table(<library> FILES <files...>)
# Generates the resource table of one edition from FILES (one row per file, in the order
# given) and compiles it into the static library <library>. Link it after halvane_plugin. The
# generated header "EmbeddedResourceData.h" on the library's include path declares the
# named blocks. The build stops when two files give the same identifier or two identifiers
# share a hash.
function(halvane_add_resource_table library)
    cmake_parse_arguments(ARG "" "" "FILES" ${ARGN})
    set(_dir "${CMAKE_CURRENT_BINARY_DIR}/${library}")
    set(_source "${_dir}/EmbeddedResourceData.cpp")
    set(_header "${_dir}/EmbeddedResourceData.h")
    # MSVC limits the length of string literals; other compilers read literals much faster.
    if(MSVC)
        set(_style array)
    else()
        set(_style literal)
    endif()
    add_custom_command(
        OUTPUT "${_source}" "${_header}"
        COMMAND Python3::Interpreter "${HALVANE_EMBED_SCRIPT}"
                --source "${_source}" --header "${_header}" --style ${_style} ${ARG_FILES}
        DEPENDS "${HALVANE_EMBED_SCRIPT}" ${HALVANE_SCRIPT_HELPERS} ${ARG_FILES}
        COMMENT "Generating resource table ${library}"
        VERBATIM)
    add_library(${library} STATIC "${_source}" "${_header}"
        "${PROJECT_SOURCE_DIR}/plugin/resources/EmbeddedResources.h")
    target_include_directories(${library} PUBLIC "${PROJECT_SOURCE_DIR}" "${_dir}")
    halvane_configure_target(${library})
endfunction()
