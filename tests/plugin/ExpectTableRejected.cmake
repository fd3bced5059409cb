# Runs the resource table generator on a crafted set of files that it must refuse, and checks
# that it fails with a message naming the problem and writes no table.
# Variables: PYTHON, SCRIPT, WORK_DIR, CASE.

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}/a" "${WORK_DIR}/b")

if(CASE STREQUAL "hash-collision")
    # "Aa" and "BB" hash alike, and so does any pair that shares their suffix.
    file(WRITE "${WORK_DIR}/a/Aa.txt" "first")
    file(WRITE "${WORK_DIR}/a/BB.txt" "second")
    set(files "${WORK_DIR}/a/Aa.txt" "${WORK_DIR}/a/BB.txt")
    set(expected "hash collision: 'Aa_txt' and 'BB_txt'")
elseif(CASE STREQUAL "duplicate-identifier")
    file(WRITE "${WORK_DIR}/a/big knob.png" "first")
    file(WRITE "${WORK_DIR}/b/big.knob.png" "second")
    set(files "${WORK_DIR}/a/big knob.png" "${WORK_DIR}/b/big.knob.png")
    set(expected "duplicate identifier 'big_knob_png'")
elseif(CASE STREQUAL "empty-identifier")
    file(WRITE "${WORK_DIR}/a/---" "nothing left")
    set(files "${WORK_DIR}/a/---")
    set(expected "gives an empty identifier")
else()
    message(FATAL_ERROR "unknown case ${CASE}")
endif()

execute_process(
    COMMAND "${PYTHON}" "${SCRIPT}" --source "${WORK_DIR}/table.cpp" --header "${WORK_DIR}/table.h" ${files}
    RESULT_VARIABLE result
    ERROR_VARIABLE errors)

if(result EQUAL 0)
    message(FATAL_ERROR "the generator accepted the ${CASE} table")
endif()
string(FIND "${errors}" "${expected}" found)
if(found EQUAL -1)
    message(FATAL_ERROR "the generator failed without the expected message '${expected}':\n${errors}")
endif()
if(EXISTS "${WORK_DIR}/table.cpp" OR EXISTS "${WORK_DIR}/table.h")
    message(FATAL_ERROR "the generator wrote a table although it failed")
endif()
message(STATUS "rejected as expected: ${errors}")
