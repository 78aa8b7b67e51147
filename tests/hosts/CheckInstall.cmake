# The install rules (cmake -P): install into staging roots with DESTDIR, once as a user would
# (`make install`: the home folders, or the prefix the tree was configured with) and once as a
# packager would (`cmake --install --prefix`), and find the bundles where hosts look for them.
include("${CMAKE_CURRENT_LIST_DIR}/HostCheckCommon.cmake")
file(REMOVE_RECURSE "${WORK}")

function(expect_installed root vst3_dir lv2_dir)
    foreach(file "${root}${vst3_dir}/Nodewell Tonic.vst3/Contents/x86_64-linux/Nodewell Tonic.so"
                 "${root}${lv2_dir}/Nodewell Tonic.lv2/manifest.ttl" "${root}${lv2_dir}/Nodewell Tonic.lv2/dsp.ttl")
        if(NOT EXISTS "${file}")
            message(FATAL_ERROR "not installed: ${file}")
        endif()
    endforeach()
endfunction()

# With the CLAP built (WITH_CLAP), the .clap goes beside them: ~/.clap, or <prefix>/lib/clap.
function(expect_clap_installed root clap_dir)
    if(WITH_CLAP AND NOT EXISTS "${root}${clap_dir}/Nodewell Tonic.clap")
        message(FATAL_ERROR "not installed: ${root}${clap_dir}/Nodewell Tonic.clap")
    endif()
endfunction()

# As a user: HOME decides where the bundles go unless the tree was configured with a prefix.
set(ENV{HOME} "/home/tonic-tester")
set(ENV{DESTDIR} "${WORK}/user")
run_checked("${CMAKE_COMMAND}" --install "${BUILD}" --config "${CONFIG}")
if(CONFIGURED_PREFIX)
    expect_installed("${WORK}/user" "${CONFIGURED_PREFIX}/lib/vst3" "${CONFIGURED_PREFIX}/lib/lv2")
    expect_clap_installed("${WORK}/user" "${CONFIGURED_PREFIX}/lib/clap")
else()
    expect_installed("${WORK}/user" "/home/tonic-tester/.vst3" "/home/tonic-tester/.lv2")
    expect_clap_installed("${WORK}/user" "/home/tonic-tester/.clap")
    file(GLOB_RECURSE elsewhere LIST_DIRECTORIES true "${WORK}/user/usr/*Nodewell*" "${WORK}/user/opt/*Nodewell*")
    if(elsewhere)
        message(FATAL_ERROR "installed outside the home folders: ${elsewhere}")
    endif()
endif()

# As a packager: a prefix given when installing.
set(prefix "/opt/tonic")
if(TONIC_PREFIX)
    set(prefix "${TONIC_PREFIX}")
endif()
set(ENV{DESTDIR} "${WORK}/package")
run_checked("${CMAKE_COMMAND}" --install "${BUILD}" --config "${CONFIG}" --prefix /opt/tonic)
expect_installed("${WORK}/package" "${prefix}/lib/vst3" "${prefix}/lib/lv2")
expect_clap_installed("${WORK}/package" "${prefix}/lib/clap")
if(NOT EXISTS "${WORK}/package${prefix}/bin/nodewell-tonic")
    message(FATAL_ERROR "the standalone app is not in ${prefix}/bin")
endif()

# The installed LV2 bundle is found and described by a host tool.
set(ENV{LV2_PATH} "${WORK}/package${prefix}/lib/lv2:/usr/lib/lv2")
execute_process(COMMAND lv2info "${LV2_URI}" RESULT_VARIABLE rc OUTPUT_VARIABLE info ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT info MATCHES "Bundle: +file://${WORK}/package${prefix}/lib/lv2/Nodewell%20Tonic.lv2")
    message(FATAL_ERROR "installed LV2 bundle not found by lv2info: ${err}${info}")
endif()
message(STATUS "installed for a user and under ${prefix}")
