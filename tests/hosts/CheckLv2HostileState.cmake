# LV2 state (cmake -P): a saved state nested 30,000 elements deep, handed over through the state
# extension, is ignored like any damaged state: the host does not crash, the plug-in sounds as it
# does without a restore and saves the same state as without one.
#
# The state string is the framework's text form of the block: the byte count, ".", then six bits
# per character, lowest bits first. Three bytes make four characters, so elements that start on a
# multiple of three bytes are written by repeating their characters.
include("${CMAKE_CURRENT_LIST_DIR}/HostCheckCommon.cmake")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(ENV{LV2_PATH} "${LV2_PATH}")

set(levels 30000)
set(head "VMjLgrFMC..OT8laoM1TzEFckAhO")  # magic number, text length 210027, "<TonicState >"
set(opening "7DlO")                       # "<a>"
set(closing3 "77RX9vyKg4COuDlO")          # "</a></a></a>"
set(tail "77BUu4VZiMEcgQWY9....")         # "</TonicState>" and the terminator
string(REPEAT "${opening}" ${levels} openings)
math(EXPR groups "${levels} / 3")
string(REPEAT "${closing3}" ${groups} closings)
file(WRITE "${WORK}/nested.state" "210035.${head}${openings}${closings}${tail}")

run_checked("${WAVTOOL}" generate "${WORK}/in.wav" 48000 2 2)
run_checked("${LV2HOST}" "${LV2_URI}" "${WORK}/in.wav" "${WORK}/plain.wav" --block 512
            --save-state "${WORK}/plain.state")
run_checked("${LV2HOST}" "${LV2_URI}" "${WORK}/in.wav" "${WORK}/nested.wav" --block 512
            --restore-state "${WORK}/nested.state" --save-state "${WORK}/after.state")
run_checked("${WAVTOOL}" compare "${WORK}/plain.wav" "${WORK}/nested.wav")

file(READ "${WORK}/plain.state" plain)
file(READ "${WORK}/after.state" after)
if(NOT plain STREQUAL after)
    message(FATAL_ERROR "the nested state changed the saved state:\n${plain}\n${after}")
endif()
message(STATUS "LV2 host ignored a state nested ${levels} levels deep")
