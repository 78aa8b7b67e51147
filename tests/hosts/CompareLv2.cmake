# One LV2 check (cmake -P): generate a stereo signal, render it with tonic-render --raw and the
# same automation, run it through the LV2 bundle in the lilv host, and require identical samples.
# With DISABLE the host switches the plug-in off through its lv2:enabled port instead, and the
# result must be the input delayed by the latency once the 20 ms fade is over.
include("${CMAKE_CURRENT_LIST_DIR}/HostCheckCommon.cmake")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
run_checked("${WAVTOOL}" generate "${WORK}/in.wav" ${RATE} 2 3)

separate_arguments(words UNIX_COMMAND "${SETTINGS}")
set(events "")
set(host_args "")
list(LENGTH words count)
set(i 0)
while(i LESS count)
    math(EXPR j "${i} + 1")
    math(EXPR k "${i} + 2")
    list(GET words ${i} sample)
    list(GET words ${j} param)
    list(GET words ${k} value)
    string(APPEND events "${sample} ${param} ${value}\n")
    list(APPEND host_args --set ${sample} ${param} ${value})
    math(EXPR i "${i} + 3")
endwhile()
if(DISABLE)
    string(APPEND events "0 bypass on\n")
    list(APPEND host_args --disable)
endif()
file(WRITE "${WORK}/events.txt" "${events}")

expected_latency(${RATE} latency)
run_checked("${RENDER}" --quiet --raw --no-tail --block ${BLOCK} --events "${WORK}/events.txt" "${WORK}/in.wav"
            "${WORK}/render.wav")
set(ENV{LV2_PATH} "${LV2_PATH}")
run_checked("${LV2HOST}" "${LV2_URI}" "${WORK}/in.wav" "${WORK}/lv2.wav" --block ${BLOCK} ${host_args}
            --expect-latency ${latency})
run_checked("${WAVTOOL}" compare "${WORK}/render.wav" "${WORK}/lv2.wav")

if(DISABLE)
    # Past the fade, the output is the input delayed by the latency: out[i + latency] == in[i].
    math(EXPR fade "${RATE} / 50")
    run_checked("${WAVTOOL}" delayed "${WORK}/in.wav" "${WORK}/lv2.wav" ${latency} ${fade})
endif()
