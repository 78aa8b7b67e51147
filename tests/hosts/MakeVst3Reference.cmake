# Inputs and tonic-render references for the VST3 host test (cmake -P): mono and stereo at 48 kHz,
# host blocks of 512, mode C, amount 80 %, output -3 dB applied with the first block.
include("${CMAKE_CURRENT_LIST_DIR}/HostCheckCommon.cmake")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/vst3_events.txt" "0 mode C\n0 amount 80\n0 output -3\n")
foreach(layout stereo mono)
    if(layout STREQUAL "stereo")
        set(channels 2)
    else()
        set(channels 1)
    endif()
    run_checked("${WAVTOOL}" generate "${WORK}/in_${layout}.wav" 48000 ${channels} 2)
    run_checked("${RENDER}" --quiet --raw --no-tail --block 512 --events "${WORK}/vst3_events.txt" "${WORK}/in_${layout}.wav"
                "${WORK}/ref_${layout}.wav")
endforeach()
