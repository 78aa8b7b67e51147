# The LV2 bundle as hosts see it (cmake -P): lv2info for the identity, ports and latency port, and
# the lilv host's view of the writable parameters.
include("${CMAKE_CURRENT_LIST_DIR}/HostCheckCommon.cmake")
set(ENV{LV2_PATH} "${LV2_PATH}")

find_program(LV2INFO lv2info REQUIRED)
execute_process(COMMAND "${LV2INFO}" "${LV2_URI}" RESULT_VARIABLE rc OUTPUT_VARIABLE info ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "lv2info failed: ${err}")
endif()

set(failures "")
function(expect pattern what)
    if(NOT info MATCHES "${pattern}")
        set(failures "${failures}\n  missing: ${what}" PARENT_SCOPE)
    endif()
endfunction()

expect("^${LV2_URI}\n" "the URI")
expect("Name: +Nodewell Tonic\n" "the name")
expect("Class: +Compressor Plugin\n" "the compressor class")
expect("Author: +Nodewell\n" "the author")
expect("Has latency: +yes, reported by port [0-9]+" "the latency port")
expect("Symbol: +latency\n[^\n]*Name: +Latency\n[^\n]*Designation: +http://lv2plug.in/ns/lv2core#latency"
       "the latency port's designation")
expect("Symbol: +enabled\n[^\n]*Name: +Enabled\n[^\n]*Designation: +http://lv2plug.in/ns/lv2core#enabled"
       "the enabled (host bypass) port")
# The features this host has to provide, and no others.
string(REGEX MATCH "Required Features:[^\n]*(\n[ \t]+http[^\n]*)*" required "${info}")
foreach(feature "buf-size#boundedBlockLength" "options#options" "urid#map")
    if(NOT required MATCHES "http://lv2plug.in/ns/ext/${feature}")
        set(failures "${failures}\n  missing required feature ${feature}")
    endif()
endforeach()
string(REGEX MATCHALL "http" required_uris "${required}")
list(LENGTH required_uris n_required)
if(NOT n_required EQUAL 3)
    set(failures "${failures}\n  ${n_required} required features, expected 3")
endif()

# Exactly two audio inputs and two audio outputs, left and right.
string(REGEX MATCHALL "AudioPort\n[^\n]*InputPort|InputPort\n[^\n]*AudioPort" audio_in "${info}")
string(REGEX MATCHALL "AudioPort\n[^\n]*OutputPort|OutputPort\n[^\n]*AudioPort" audio_out "${info}")
list(LENGTH audio_in n_in)
list(LENGTH audio_out n_out)
if(NOT n_in EQUAL 2 OR NOT n_out EQUAL 2)
    set(failures "${failures}\n  audio ports: ${n_in} in, ${n_out} out (expected 2 and 2)")
endif()

execute_process(COMMAND "${LV2HOST}" "${LV2_URI}" --describe RESULT_VARIABLE rc OUTPUT_VARIABLE params
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "parameter listing failed: ${err}")
endif()
set(lv2info_text "${info}")
set(info "${params}")
# A menu built from the scale points must send the plain values the parameter's range uses.
expect("parameter mode label=Mode min=0 max=3 default=0 points=A:0,B:1,C:2,D:3\n" "the mode parameter")
expect("parameter amount label=Amount min=0 max=100 default=60 points=\n" "the amount parameter")
expect("parameter output label=Output min=-18 max=12 default=0 points=\n" "the output parameter")
expect("parameter bypass label=Bypass min=0 max=1 default=0 points=Off:0,On:1\n" "the bypass parameter")
string(REGEX MATCHALL "parameter " listed "${params}")
list(LENGTH listed n_params)
if(NOT n_params EQUAL 4)
    set(failures "${failures}\n  ${n_params} parameters listed, expected 4")
endif()

if(failures)
    message(FATAL_ERROR "LV2 metadata check failed:${failures}\n--- lv2info ---\n${lv2info_text}\n--- parameters ---\n${params}")
endif()
message(STATUS "LV2 metadata as expected")
