# The LV2 bundle's metadata against the LV2 schemas (cmake -P, with LV2_BUNDLE, LV2_URI and
# SCHEMA_DIR): sord_validate checks every statement against the system's LV2 schema
# bundles and must find no error, except one kind that is kept on purpose: the framework
# marks the stepped parameters (mode, bypass) with lv2:portProperty lv2:enumeration / lv2:toggled.
# The schema gives that property to ports only, but hosts read it on parameters too to offer a
# menu or a check box, and the LV2 parameter description has no other way to say it.
find_program(SORD_VALIDATE sord_validate REQUIRED)

# The schema bundles: those that carry neither code nor presets (plug-in, UI and preset bundles
# installed beside them are not the schema and are left out).
set(schemas "")
file(GLOB manifests "${SCHEMA_DIR}/*.lv2/manifest.ttl")
foreach(manifest IN LISTS manifests)
    file(READ "${manifest}" text)
    if(NOT text MATCHES "lv2:binary|ui:binary|pset:Preset")
        get_filename_component(bundle "${manifest}" DIRECTORY)
        file(GLOB ttl "${bundle}/*.ttl")
        list(APPEND schemas ${ttl})
    endif()
endforeach()
if(NOT schemas MATCHES "lv2core.ttl" OR NOT schemas MATCHES "doap.ttl")
    message(FATAL_ERROR "the LV2 schema bundles are not in ${SCHEMA_DIR} (lv2-dev)")
endif()
file(GLOB ours "${LV2_BUNDLE}/*.ttl")
list(LENGTH ours n_ours)
if(n_ours LESS 3)
    message(FATAL_ERROR "expected manifest.ttl, dsp.ttl and ui.ttl in ${LV2_BUNDLE}")
endif()

execute_process(COMMAND "${SORD_VALIDATE}" ${schemas} ${ours} OUTPUT_VARIABLE summary ERROR_VARIABLE report)
if(NOT summary MATCHES "Found ([0-9]+) errors")
    message(FATAL_ERROR "sord_validate did not run:\n${summary}${report}")
endif()

# Each finding is "error: WHAT" followed by the statement's subject, predicate and object.
string(REPLACE "error: " ";error: " findings "${report}")
set(unexpected "")
set(kept 0)
set(port_property_on_parameter
    "^error: Subject not in domain <http://lv2plug.in/ns/lv2core#Port>[ \t\n]+${LV2_URI}:(mode|bypass)[ \t\n]+http://lv2plug.in/ns/lv2core#portProperty[ \t\n]+http://lv2plug.in/ns/lv2core#(enumeration|toggled)[ \t\n]*$")
foreach(finding IN LISTS findings)
    if(NOT finding MATCHES "^error: ")
        continue()
    elseif(finding MATCHES "${port_property_on_parameter}")
        math(EXPR kept "${kept} + 1")
    else()
        string(APPEND unexpected "${finding}")
    endif()
endforeach()
if(unexpected)
    message(FATAL_ERROR "the LV2 metadata does not validate:\n${unexpected}")
endif()
message(STATUS "LV2 metadata validates: ${summary}(${kept} of them the stepped parameters' port properties)")
