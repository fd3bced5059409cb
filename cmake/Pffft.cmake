# PFFFT is fetched by scripts/setup.sh into .deps/pffft (never committed) and compiled here as
# a small static library whose symbols stay hidden inside whatever links it.

set(HALVANE_PFFFT_DIR "${PROJECT_SOURCE_DIR}/.deps/pffft" CACHE PATH "Folder holding pffft.c and pffft.h")

if(NOT EXISTS "${HALVANE_PFFFT_DIR}/pffft.c")
    message(FATAL_ERROR "PFFFT source not found in ${HALVANE_PFFFT_DIR}; run scripts/setup.sh first")
endif()

# reverb/engine/PffftWide.c builds the transform a second time with AVX2 and FMA, under other
# names; the engine calls it only on processors that have them.
add_library(halvane_pffft STATIC "${HALVANE_PFFFT_DIR}/pffft.c" "${PROJECT_SOURCE_DIR}/reverb/engine/PffftWide.c")
set_source_files_properties("${PROJECT_SOURCE_DIR}/reverb/engine/PffftWide.c" PROPERTIES
    COMPILE_OPTIONS "-mavx2;-mfma;-ffp-contract=fast")
target_include_directories(halvane_pffft SYSTEM PUBLIC "${HALVANE_PFFFT_DIR}")
target_compile_definitions(halvane_pffft PRIVATE _DEFAULT_SOURCE)
set_target_properties(halvane_pffft PROPERTIES
    C_STANDARD 99
    C_VISIBILITY_PRESET hidden
    POSITION_INDEPENDENT_CODE ON)
target_compile_options(halvane_pffft PRIVATE -msse2 -w)
target_link_libraries(halvane_pffft PUBLIC m)
