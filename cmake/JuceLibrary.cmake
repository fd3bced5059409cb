# Compiles the JUCE modules the project uses exactly once, into the static library
# `halvane_juce`. Every library, test and plug-in target links it and receives only the
# include paths and definitions, never the module sources again.

set(HALVANE_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics juce_audio_formats juce_audio_processors juce_dsp)

add_library(halvane_juce STATIC)
# Hidden symbols: a plug-in must never export JUCE, or hosts built on JUCE would bind to it.
set_target_properties(halvane_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

set(_halvane_juce_defs
    JUCE_PLUGINHOST_VST3=1
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

foreach(_module IN LISTS HALVANE_JUCE_MODULES)
    target_link_libraries(halvane_juce PRIVATE juce::${_module})
endforeach()

target_compile_definitions(halvane_juce PUBLIC ${_halvane_juce_defs})
target_link_libraries(halvane_juce PRIVATE juce::juce_recommended_config_flags)

# Consumers get the modules' include directories and definitions without their sources.
target_include_directories(halvane_juce INTERFACE
    $<TARGET_PROPERTY:halvane_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(halvane_juce INTERFACE
    $<TARGET_PROPERTY:halvane_juce,COMPILE_DEFINITIONS>)

find_package(PkgConfig REQUIRED)
pkg_check_modules(HALVANE_CODECS REQUIRED IMPORTED_TARGET flac vorbisenc vorbisfile vorbis ogg zlib freetype2 fontconfig)
find_package(Threads REQUIRED)
target_link_libraries(halvane_juce PUBLIC
    PkgConfig::HALVANE_CODECS
    juce::pkgconfig_JUCE_IMG_LINUX_DEPS
    Threads::Threads ${CMAKE_DL_LIBS} rt)

# GCC 12 reports false dangling-pointer warnings inside JUCE's ListenerList.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(halvane_juce PUBLIC -Wno-dangling-pointer)
endif()
