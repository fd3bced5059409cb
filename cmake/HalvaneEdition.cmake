# halvane_add_edition_library(<target> NAME <name> [DEFINITIONS <...>] [LIBRARIES <...>])
# Compiles the edition processor once for one edition (its name and edition settings as
# definitions) into a static library that the edition's plug-in and the tests link.
function(halvane_add_edition_library target)
    cmake_parse_arguments(ARG "" "NAME" "DEFINITIONS;LIBRARIES" ${ARGN})
    halvane_add_library(${target} "${PROJECT_SOURCE_DIR}/plugin/processor/PondraPluginProcessor.cpp")
    target_compile_definitions(${target} PRIVATE "HALVANE_EDITION_NAME=\"${ARG_NAME}\"" ${ARG_DEFINITIONS})
    # The resource table links after the plug-in library, whose resource access it serves.
    target_link_libraries(${target} PUBLIC halvane_plugin ${ARG_LIBRARIES})
endfunction()

# halvane_add_edition(<target> NAME <name> CODE <code> AAX_ID <suffix> AAX_CATEGORIES <...>
#                     VST3_CATEGORIES <...> [DEFINITIONS <...>] [LIBRARIES <...>])
# Builds one edition of the plug-in as a VST3 bundle around its edition library (LIBRARIES),
# with the identity the hosts see. AAX is declared in the same settings but not built here.
set(HALVANE_VENDOR "Velk Audio")
set(HALVANE_MANUFACTURER_CODE "Velk")
set(HALVANE_AAX_PREFIX "com.velkaudio")

function(halvane_add_edition target)
    cmake_parse_arguments(ARG "" "NAME;CODE;AAX_ID" "AAX_CATEGORIES;VST3_CATEGORIES;DEFINITIONS;SOURCES;LIBRARIES" ${ARGN})

    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_NAME}"
        PLUGIN_NAME "${ARG_NAME}"
        COMPANY_NAME "${HALVANE_VENDOR}"
        PLUGIN_MANUFACTURER_CODE ${HALVANE_MANUFACTURER_CODE}
        PLUGIN_CODE ${ARG_CODE}
        VERSION ${PROJECT_VERSION}
        FORMATS VST3
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT FALSE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS TRUE
        VST3_CATEGORIES ${ARG_VST3_CATEGORIES}
        AAX_IDENTIFIER "${HALVANE_AAX_PREFIX}.${ARG_AAX_ID}"
        AAX_CATEGORY ${ARG_AAX_CATEGORIES}
        BUNDLE_ID "${HALVANE_AAX_PREFIX}.${ARG_AAX_ID}"
        COPY_PLUGIN_AFTER_BUILD ${HALVANE_INSTALL_PLUGINS}
        VST3_COPY_DIR "$ENV{HOME}/.vst3")

    target_sources(${target} PRIVATE
        "${PROJECT_SOURCE_DIR}/plugin/processor/PluginEntry.cpp"
        ${ARG_SOURCES})
    target_compile_definitions(${target} PUBLIC
        JUCE_VST3_CAN_REPLACE_VST2=0
        ${ARG_DEFINITIONS})
    target_link_libraries(${target} PUBLIC halvane_juce PRIVATE halvane_plugin ${ARG_LIBRARIES})
    halvane_configure_target(${target})
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
endfunction()
