# LV2 state (cmake -P): settings made with patch:Set in one instance are saved through the state
# extension and restored into a second instance before activation. The framework's LV2 wrapper
# prepares the plug-in when it is instantiated, so the restored values reach the engine with the
# first block, as automation at sample 0 does in tonic-render; the restored instance must sound
# exactly like that and save the same state again.
include("${CMAKE_CURRENT_LIST_DIR}/HostCheckCommon.cmake")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(ENV{LV2_PATH} "${LV2_PATH}")
run_checked("${WAVTOOL}" generate "${WORK}/in.wav" 48000 2 2)

run_checked("${LV2HOST}" "${LV2_URI}" "${WORK}/in.wav" "${WORK}/first.wav" --block 512
            --set 0 mode 2 --set 0 amount 80 --set 0 output -3 --save-state "${WORK}/first.state")
run_checked("${LV2HOST}" "${LV2_URI}" "${WORK}/in.wav" "${WORK}/restored.wav" --block 512
            --restore-state "${WORK}/first.state" --save-state "${WORK}/restored.state")
file(WRITE "${WORK}/events.txt" "0 mode C\n0 amount 80\n0 output -3\n")
run_checked("${RENDER}" --quiet --raw --no-tail --block 512 --events "${WORK}/events.txt" "${WORK}/in.wav"
            "${WORK}/render.wav")
run_checked("${WAVTOOL}" compare "${WORK}/render.wav" "${WORK}/restored.wav")

file(READ "${WORK}/first.state" first)
file(READ "${WORK}/restored.state" restored)
string(LENGTH "${first}" length)
if(length LESS 20 OR NOT first STREQUAL restored)
    message(FATAL_ERROR "saved states differ or are empty:\n${first}\n${restored}")
endif()
message(STATUS "LV2 state restored: ${length} characters")
