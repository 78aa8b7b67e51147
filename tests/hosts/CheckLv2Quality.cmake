# LV2 state and quality (cmake -P): a saved state with quality="high" restores High in another
# instance through the state extension (the latency port reports High's latency, the output of a
# loud high sine loses its aliases), saves it again unchanged, and a third instance restored from
# that saved state is High too. The same state without the attribute, as every state saved before
# the setting existed, loads as Standard and sounds exactly like a plain instance.
include("${CMAKE_CURRENT_LIST_DIR}/HostCheckCommon.cmake")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(ENV{LV2_PATH} "${LV2_PATH}")
set(standard_latency 192) # 4 ms of look-ahead at 48 kHz
set(high_latency 241)     # the same plus the resampling filters and shapers, in whole samples

function(quality_of state out_var)
    execute_process(COMMAND "${STATETOOL}" get "${state}" quality RESULT_VARIABLE rc OUTPUT_VARIABLE text
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "cannot read the state ${state}")
    endif()
    set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

run_checked("${WAVTOOL}" sine "${WORK}/in.wav" 48000 13457 -6 1.2)
run_checked("${LV2HOST}" "${LV2_URI}" "${WORK}/in.wav" "${WORK}/plain.wav" --block 512 --set 0 amount 100
            --expect-latency ${standard_latency} --save-state "${WORK}/plain.state")
quality_of("${WORK}/plain.state" plain_quality)
if(NOT plain_quality STREQUAL "")
    message(FATAL_ERROR "a plain instance saved quality \"${plain_quality}\"")
endif()

run_checked("${STATETOOL}" set "${WORK}/plain.state" quality high "${WORK}/high.state")
run_checked("${LV2HOST}" "${LV2_URI}" "${WORK}/in.wav" "${WORK}/high.wav" --block 512
            --restore-state "${WORK}/high.state" --expect-latency ${high_latency} --save-state "${WORK}/again.state")
quality_of("${WORK}/again.state" again_quality)
if(NOT again_quality STREQUAL "high")
    message(FATAL_ERROR "the restored High instance saved quality \"${again_quality}\"")
endif()
run_checked("${LV2HOST}" "${LV2_URI}" "${WORK}/in.wav" "${WORK}/third.wav" --block 512
            --restore-state "${WORK}/again.state" --expect-latency ${high_latency} --save-state "${WORK}/third.state")
file(READ "${WORK}/again.state" again)
file(READ "${WORK}/third.state" third)
if(NOT again STREQUAL third)
    message(FATAL_ERROR "a High state changed on its way through another instance:\n${again}\n${third}")
endif()
alias_db("${WORK}/plain.wav" plain_db)
alias_db("${WORK}/high.wav" high_db)
if(high_db GREATER -90 OR NOT high_db LESS plain_db)
    message(FATAL_ERROR "restored High does not sound High: alias ${high_db} dB, Standard ${plain_db} dB")
endif()

run_checked("${STATETOOL}" remove "${WORK}/again.state" quality "${WORK}/old.state")
run_checked("${LV2HOST}" "${LV2_URI}" "${WORK}/in.wav" "${WORK}/old.wav" --block 512
            --restore-state "${WORK}/old.state" --expect-latency ${standard_latency} --save-state "${WORK}/old-again.state")
quality_of("${WORK}/old-again.state" old_quality)
if(NOT old_quality STREQUAL "")
    message(FATAL_ERROR "a state without the setting saved quality \"${old_quality}\"")
endif()
run_checked("${WAVTOOL}" compare "${WORK}/plain.wav" "${WORK}/old.wav")
message(STATUS "LV2 quality in the state: High restored (alias ${high_db} dB against ${plain_db} dB), old state Standard")
