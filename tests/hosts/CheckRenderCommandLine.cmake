# tonic-render's command line (cmake -P): formats, lengths, alignment, automation and every kind of
# bad input, which must fail with a one-line message and never leave or damage an output file.
include("${CMAKE_CURRENT_LIST_DIR}/HostCheckCommon.cmake")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(rate 44100)
expected_latency(${rate} latency)
run_checked("${WAVTOOL}" generate "${WORK}/in.wav" ${rate} 2 2)
run_checked("${WAVTOOL}" generate "${WORK}/mono.wav" ${rate} 1 1.5)
run_checked("${WAVTOOL}" generate "${WORK}/quad.wav" ${rate} 4 0.5)
foreach(ext wav aiff flac)
    run_checked("${WAVTOOL}" generate "${WORK}/in24.${ext}" ${rate} 2 1 pcm24)
endforeach()
file(WRITE "${WORK}/not-audio.wav" "this is text, not audio\n")

function(expect_info file expected)
    execute_process(COMMAND "${WAVTOOL}" info "${file}" OUTPUT_VARIABLE got OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT got STREQUAL "${expected}")
        message(FATAL_ERROR "${file}: '${got}', expected '${expected}'")
    endif()
endfunction()

# Aligned output has the input's channels and length plus the 0.25 s tail, and is the raw output
# moved forward by the latency; --no-tail keeps the input's length and the same samples.
math(EXPR tail "${rate} / 4")
math(EXPR with_tail "88200 + ${tail}")
run_checked("${RENDER}" --mode C --amount 70 "${WORK}/in.wav" "${WORK}/aligned.wav")
run_checked("${RENDER}" --mode 2 --amount 70 --raw "${WORK}/in.wav" "${WORK}/raw.wav")
run_checked("${RENDER}" --mode C --amount 70 --no-tail "${WORK}/in.wav" "${WORK}/no-tail.wav")
expect_info("${WORK}/aligned.wav" "${rate} 2 ${with_tail}")
expect_info("${WORK}/raw.wav" "${rate} 2 ${with_tail}")
expect_info("${WORK}/no-tail.wav" "${rate} 2 88200")
run_checked("${WAVTOOL}" compare "${WORK}/raw.wav" "${WORK}/aligned.wav" --shift ${latency})
run_checked("${WAVTOOL}" compare "${WORK}/raw.wav" "${WORK}/no-tail.wav" --shift ${latency})

# The printed report names the latency, the tail, the rate and both peaks.
execute_process(COMMAND "${RENDER}" "${WORK}/in.wav" "${WORK}/report.wav" OUTPUT_VARIABLE report)
foreach(pattern "latency ${latency} samples" "tail ${tail} samples" "sample rate ${rate} Hz" "peak in -?[0-9.]+ dBFS, peak out -?[0-9.]+ dBFS")
    if(NOT report MATCHES "${pattern}")
        message(FATAL_ERROR "report lacks '${pattern}':\n${report}")
    endif()
endforeach()
execute_process(COMMAND "${RENDER}" --quiet "${WORK}/in.wav" "${WORK}/quiet.wav" OUTPUT_VARIABLE quiet_out
                ERROR_VARIABLE quiet_err)
if(NOT quiet_out STREQUAL "" OR NOT quiet_err STREQUAL "")
    message(FATAL_ERROR "--quiet printed: ${quiet_out}${quiet_err}")
endif()

# Rendering a file onto itself is refused, and the file stays as it was.
file(COPY_FILE "${WORK}/in.wav" "${WORK}/in-place.wav")
execute_process(COMMAND "${RENDER}" --mode C "${WORK}/in-place.wav" "${WORK}/in-place.wav" RESULT_VARIABLE rc
                ERROR_VARIABLE err)
run_checked("${WAVTOOL}" compare "${WORK}/in.wav" "${WORK}/in-place.wav")
if(rc EQUAL 0 OR NOT err MATCHES "is the input file")
    message(FATAL_ERROR "rendering a file onto itself: exit ${rc}: ${err}")
endif()

# Mono stays mono, at the same length plus the tail; 16 and 24-bit outputs keep the shape.
run_checked("${RENDER}" "${WORK}/mono.wav" "${WORK}/mono-out.wav")
math(EXPR mono_length "66150 + ${tail}")
expect_info("${WORK}/mono-out.wav" "${rate} 1 ${mono_length}")
foreach(bits 16 24)
    run_checked("${RENDER}" --bits ${bits} "${WORK}/in.wav" "${WORK}/out${bits}.wav")
    expect_info("${WORK}/out${bits}.wav" "${rate} 2 ${with_tail}")
endforeach()

# The same samples in WAV, AIFF and FLAC give the same output.
foreach(ext wav aiff flac)
    run_checked("${RENDER}" --mode D "${WORK}/in24.${ext}" "${WORK}/from-${ext}.wav")
endforeach()
run_checked("${WAVTOOL}" compare "${WORK}/from-wav.wav" "${WORK}/from-aiff.wav")
run_checked("${WAVTOOL}" compare "${WORK}/from-wav.wav" "${WORK}/from-flac.wav")

# Automation with comments and blank lines is accepted and changes the result.
file(WRITE "${WORK}/events.txt" "# a mode change halfway\n\n0 amount 90   # louder\n44100 mode D\n50000 reset\n")
run_checked("${RENDER}" --raw --events "${WORK}/events.txt" "${WORK}/in.wav" "${WORK}/automated.wav")
execute_process(COMMAND "${WAVTOOL}" compare "${WORK}/raw.wav" "${WORK}/automated.wav" RESULT_VARIABLE same
                OUTPUT_QUIET ERROR_QUIET)
if(same EQUAL 0)
    message(FATAL_ERROR "automation changed nothing")
endif()

# Bad input: non-zero exit, one line on stderr, and the existing output file left alone.
file(WRITE "${WORK}/bad-line.txt" "0 mode A\n100 volume 3\n")
file(WRITE "${WORK}/bad-order.txt" "500 mode A\n100 mode B\n")
file(WRITE "${WORK}/bad-value.txt" "0 amount 101\n")
file(WRITE "${WORK}/bad-sample.txt" "-5 mode A\n")
set(bad_runs
    "missing input|${WORK}/nothing-here.wav|no such file"
    "input is a directory|${WORK}|is a directory"
    "text file|${WORK}/not-audio.wav|unreadable audio format"
    "four channels|${WORK}/quad.wav|unsupported channel count"
    "amount too high|--amount,150,${WORK}/in.wav|bad --amount"
    "amount not a number|--amount,lots,${WORK}/in.wav|bad --amount"
    "mode E|--mode,E,${WORK}/in.wav|bad --mode"
    "mode 4|--mode,4,${WORK}/in.wav|bad --mode"
    "output too low|--output,-30,${WORK}/in.wav|bad --output"
    "bypass maybe|--bypass,maybe,${WORK}/in.wav|bad --bypass"
    "block 0|--block,0,${WORK}/in.wav|bad --block"
    "bits 20|--bits,20,${WORK}/in.wav|bad --bits"
    "quality best|--quality,best,${WORK}/in.wav|bad --quality"
    "unknown option|--loud,${WORK}/in.wav|unknown option"
    "unknown event parameter|--events,${WORK}/bad-line.txt,${WORK}/in.wav|line 2"
    "events out of order|--events,${WORK}/bad-order.txt,${WORK}/in.wav|line 2"
    "event value out of range|--events,${WORK}/bad-value.txt,${WORK}/in.wav|line 1"
    "negative event position|--events,${WORK}/bad-sample.txt,${WORK}/in.wav|line 1"
    "missing events file|--events,${WORK}/none.txt,${WORK}/in.wav|no such events file"
    "events from an endless device|--events,/dev/zero,${WORK}/in.wav|larger than"
    "events file is a directory|--events,${WORK},${WORK}/in.wav|is a directory")
foreach(run IN LISTS bad_runs)
    string(REPLACE "|" ";" fields "${run}")
    list(GET fields 0 name)
    list(GET fields 1 args)
    list(GET fields 2 message_pattern)
    string(REPLACE "," ";" args "${args}")
    file(WRITE "${WORK}/keep.wav" "previous contents")
    execute_process(COMMAND "${RENDER}" ${args} "${WORK}/keep.wav" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                    ERROR_VARIABLE err)
    file(READ "${WORK}/keep.wav" kept)
    string(REGEX MATCHALL "\n" newlines "${err}")
    list(LENGTH newlines lines)
    if(rc EQUAL 0 OR NOT err MATCHES "${message_pattern}" OR NOT lines EQUAL 1 OR NOT kept STREQUAL "previous contents")
        message(FATAL_ERROR "${name}: exit ${rc}, ${lines} line(s): ${err} output file: '${kept}'")
    endif()
endforeach()

# No temporary files are left behind by failed or successful runs.
file(GLOB leftovers "${WORK}/*.tmp" "${WORK}/*temp*")
if(leftovers)
    message(FATAL_ERROR "temporary files left: ${leftovers}")
endif()
message(STATUS "tonic-render command line as expected")
