# States saved by the LV2 and VST3 builds for the CLAP host test (cmake -P): mode C, amount 80 %,
# output -3 dB, set through each format's own host. LV2 keeps the framework's text form of the
# block; the VST3 host test writes the plug-in's block from inside its host state.
include("${CMAKE_CURRENT_LIST_DIR}/HostCheckCommon.cmake")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(ENV{LV2_PATH} "${LV2_PATH}")
run_checked("${WAVTOOL}" generate "${WORK}/in.wav" 48000 2 0.1)
run_checked("${LV2HOST}" "${LV2_URI}" "${WORK}/in.wav" "${WORK}/out.wav" --block 512
            --set 0 mode 2 --set 0 amount 80 --set 0 output -3 --save-state "${WORK}/lv2.state")
set(ENV{TONIC_STATE_OUT} "${WORK}/vst3.state")
run_checked("${VST3_TESTS}" --gtest_filter=Vst3Host.SavesTheSameDocumentForTheOtherFormats)
foreach(state lv2.state vst3.state)
    if(NOT EXISTS "${WORK}/${state}")
        message(FATAL_ERROR "no ${state} written")
    endif()
endforeach()
