# tonic-render --quality (cmake -P): "standard" is the default's output sample for sample; "high"
# reports its own latency, aligns by it, and takes a loud high sine's strongest alias from about
# -18 dB to below -90 dB against the fundamental.
include("${CMAKE_CURRENT_LIST_DIR}/HostCheckCommon.cmake")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(rate 48000)
set(high_latency 241) # 4 ms of look-ahead plus the resampling filters and shapers, in whole samples
run_checked("${WAVTOOL}" sine "${WORK}/sine.wav" ${rate} 13457 -6 1.2)

run_checked("${RENDER}" --quiet --mode A --amount 100 "${WORK}/sine.wav" "${WORK}/default.wav")
run_checked("${RENDER}" --quiet --mode A --amount 100 --quality standard "${WORK}/sine.wav" "${WORK}/standard.wav")
run_checked("${WAVTOOL}" compare "${WORK}/default.wav" "${WORK}/standard.wav")

execute_process(COMMAND "${RENDER}" --mode A --amount 100 --quality HIGH "${WORK}/sine.wav" "${WORK}/high.wav"
                RESULT_VARIABLE rc OUTPUT_VARIABLE report)
if(NOT rc EQUAL 0 OR NOT report MATCHES "latency ${high_latency} samples")
    message(FATAL_ERROR "High render: exit ${rc}, report: ${report}")
endif()
run_checked("${RENDER}" --quiet --mode A --amount 100 --quality high --raw "${WORK}/sine.wav" "${WORK}/high-raw.wav")
run_checked("${WAVTOOL}" compare "${WORK}/high-raw.wav" "${WORK}/high.wav" --shift ${high_latency})

alias_db("${WORK}/standard.wav" standard_db)
alias_db("${WORK}/high.wav" high_db)
message(STATUS "strongest alias: Standard ${standard_db} dB, High ${high_db} dB")
if(standard_db LESS -40 OR high_db GREATER -90)
    message(FATAL_ERROR "aliasing: Standard ${standard_db} dB, High ${high_db} dB (High must be <= -90 dB)")
endif()
