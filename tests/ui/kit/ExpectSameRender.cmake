# Renders the editor's pictures once more into WORK_DIR and expects every file to be byte for
# byte the one the build made in SPRITE_DIR: the same sources give the same bytes.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
    COMMAND "${PYTHON}" -B "${SCRIPT}" --art-dir "${ART_DIR}" --output-dir "${WORK_DIR}"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE error)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "The renderer failed:\n${output}${error}")
endif()
file(GLOB rendered RELATIVE "${WORK_DIR}" "${WORK_DIR}/*.png")
file(GLOB built RELATIVE "${SPRITE_DIR}" "${SPRITE_DIR}/*.png")
list(LENGTH rendered count)
if(NOT rendered STREQUAL built OR count EQUAL 0)
    message(FATAL_ERROR "The second render made other files (${count}) than the build")
endif()
foreach(name IN LISTS rendered)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK_DIR}/${name}" "${SPRITE_DIR}/${name}"
                    RESULT_VARIABLE different)
    if(different)
        message(FATAL_ERROR "${name} differs between two renders of the same sources")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "${count} pictures rendered again: identical")
