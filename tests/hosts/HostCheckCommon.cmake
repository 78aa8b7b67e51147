# Helpers for the host check scripts.

# Runs a command; any failure ends the script with the command's output.
function(run_checked)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        string(REPLACE ";" " " shown "${ARGN}")
        message(FATAL_ERROR "failed (${rc}): ${shown}\n${out}${err}")
    endif()
    message(STATUS "${out}")
endfunction()

# The plug-in's latency is 4 ms worth of samples, rounded to the nearest sample.
function(expected_latency rate out_var)
    math(EXPR samples "(${rate} * 4 + 500) / 1000")
    set(${out_var} ${samples} PARENT_SCOPE)
endfunction()

# The strongest aliased partial of a 13,457 Hz sine rendered at 48 kHz, in whole dB below the
# fundamental (WAVTOOL's analysis).
function(alias_db file out_var)
    execute_process(COMMAND "${WAVTOOL}" alias "${file}" 13457 24000 OUTPUT_VARIABLE text RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT text MATCHES "^(-?[0-9]+)\\.[0-9] dB")
        message(FATAL_ERROR "alias analysis of ${file} failed: ${text}")
    endif()
    set(${out_var} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
