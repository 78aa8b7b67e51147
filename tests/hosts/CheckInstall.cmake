# The install rules (cmake -P): install into a staging root with DESTDIR and find both bundles
# where hosts look for them, loadable from there.
include("${CMAKE_CURRENT_LIST_DIR}/HostCheckCommon.cmake")
file(REMOVE_RECURSE "${WORK}")
set(ENV{DESTDIR} "${WORK}")
run_checked("${CMAKE_COMMAND}" --install "${BUILD}" --config "${CONFIG}")

set(vst3 "${WORK}${VST3_DIR}/Nodewell Tonic.vst3")
set(lv2 "${WORK}${LV2_DIR}/Nodewell Tonic.lv2")
foreach(file "${vst3}/Contents/x86_64-linux/Nodewell Tonic.so" "${lv2}/manifest.ttl" "${lv2}/dsp.ttl")
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "not installed: ${file}")
    endif()
endforeach()

# The installed LV2 bundle is found and described by a host tool.
set(ENV{LV2_PATH} "${WORK}${LV2_DIR}:/usr/lib/lv2")
execute_process(COMMAND lv2info "${LV2_URI}" RESULT_VARIABLE rc OUTPUT_VARIABLE info ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT info MATCHES "Bundle: +file://[^\n]*Nodewell%20Tonic.lv2")
    message(FATAL_ERROR "installed LV2 bundle not found by lv2info: ${err}${info}")
endif()
message(STATUS "installed to ${VST3_DIR} and ${LV2_DIR} under ${WORK}")
