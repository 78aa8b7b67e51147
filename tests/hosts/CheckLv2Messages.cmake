# What the LV2 bundle tells the host (cmake -P), with the lilv host connecting lv2:enabled at 1.0
# as Ardour and jalv do. Each case lists every event the plug-in sends, "SAMPLE PARAM VALUE" with
# SAMPLE the start of the block that sent it:
#  - after instantiation the host hears each parameter's value once, and over 10 s of steady
#    audio nothing more: no value is sent again while it does not change;
#  - the enabled port is applied to "bypass" only when it changes, and a Bypass the host sets in
#    between is kept; each port change is reported once, what the host set is not echoed;
#  - after a state restore, before activation or between two blocks, the host hears every
#    parameter's restored value.
include("${CMAKE_CURRENT_LIST_DIR}/HostCheckCommon.cmake")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(ENV{LV2_PATH} "${LV2_PATH}")

set(failures "")
function(expect_messages name expected)
    file(READ "${WORK}/${name}.txt" got)
    if(NOT got STREQUAL expected)
        set(failures "${failures}\n--- ${name}: expected ---\n${expected}--- got ---\n${got}" PARENT_SCOPE)
    endif()
endfunction()

set(defaults "0 mode 0\n0 amount 60\n0 output 0\n0 bypass 0\n")

run_checked("${WAVTOOL}" generate "${WORK}/steady.wav" 48000 2 10)
run_checked("${LV2HOST}" "${LV2_URI}" "${WORK}/steady.wav" "${WORK}/steady_out.wav" --block 512
            --messages "${WORK}/steady.txt")
expect_messages(steady "${defaults}")

run_checked("${WAVTOOL}" generate "${WORK}/in.wav" 48000 2 2)
run_checked("${LV2HOST}" "${LV2_URI}" "${WORK}/in.wav" "${WORK}/toggle_out.wav" --block 480
            --set 12000 amount 80 --enabled 24000 0 --set 36000 bypass 0 --set 48000 bypass 1
            --enabled 60000 1 --messages "${WORK}/toggle.txt")
expect_messages(toggle "${defaults}24000 bypass 1\n60000 bypass 0\n")

run_checked("${LV2HOST}" "${LV2_URI}" "${WORK}/in.wav" "${WORK}/saved_out.wav" --block 480
            --set 0 mode 2 --set 0 amount 80 --set 0 output -3 --set 0 bypass 1
            --save-state "${WORK}/saved.state")
set(restored "mode 2\nSAMPLE amount 80\nSAMPLE output -3\nSAMPLE bypass 1\n")
run_checked("${LV2HOST}" "${LV2_URI}" "${WORK}/in.wav" "${WORK}/restore_out.wav" --block 480
            --restore-state "${WORK}/saved.state" --messages "${WORK}/restore_first.txt")
string(REPLACE "SAMPLE" "0" expected "0 ${restored}")
expect_messages(restore_first "${expected}")
run_checked("${LV2HOST}" "${LV2_URI}" "${WORK}/in.wav" "${WORK}/restore_out.wav" --block 480
            --restore-at 24000 "${WORK}/saved.state" --messages "${WORK}/restore_later.txt")
string(REPLACE "SAMPLE" "24000" expected "${defaults}24000 ${restored}")
expect_messages(restore_later "${expected}")

if(failures)
    message(FATAL_ERROR "LV2 messages differ:${failures}")
endif()
file(STRINGS "${WORK}/steady.txt" steady_lines REGEX "^[1-9]")
list(LENGTH steady_lines later)
message(STATUS "LV2 messages as expected; ${later} sent over 10 s of steady audio after instantiation")
