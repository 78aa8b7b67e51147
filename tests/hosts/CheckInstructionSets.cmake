# The whole product gives the same samples on every instruction set (cmake -P): tonic-render in
# each mode and quality, with a mode change and Amount moves inside the file and odd block sizes,
# held to SSE2 and to AVX2 (TONIC_CPU) against the processor's own choice, byte for byte.
include("${CMAKE_CURRENT_LIST_DIR}/HostCheckCommon.cmake")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
run_checked("${WAVTOOL}" generate "${WORK}/in.wav" 44100 2 1.5)
file(WRITE "${WORK}/events.txt" "20000 amount 20\n30000 mode 2\n45000 amount 90\n")

foreach(quality standard high)
    foreach(mode A B C D)
        set(args --quiet --quality ${quality} --mode ${mode} --amount 70 --block 333 --events "${WORK}/events.txt")
        unset(ENV{TONIC_CPU})
        run_checked("${RENDER}" ${args} "${WORK}/in.wav" "${WORK}/${quality}-${mode}.wav")
        foreach(cap sse2 avx2)
            set(ENV{TONIC_CPU} ${cap})
            run_checked("${RENDER}" ${args} "${WORK}/in.wav" "${WORK}/${quality}-${mode}-${cap}.wav")
            run_checked("${WAVTOOL}" compare "${WORK}/${quality}-${mode}.wav" "${WORK}/${quality}-${mode}-${cap}.wav")
        endforeach()
    endforeach()
endforeach()
