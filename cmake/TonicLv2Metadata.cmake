# Run after the framework writes the LV2 bundle's dsp.ttl (cmake -P, with TTL_FILE and LV2_URI):
# adds the plug-in class and turns the maintainer's address into a mailto: link. Safe to run again
# on the same file.
file(READ "${TTL_FILE}" ttl)
string(REGEX REPLACE "foaf:mbox <([^:>]+@[^>]+)>" "foaf:mbox <mailto:\\1>" ttl "${ttl}")
set(class_line "<${LV2_URI}> a <http://lv2plug.in/ns/lv2core#CompressorPlugin> .")
string(FIND "${ttl}" "${class_line}" found)
if(found EQUAL -1)
    string(APPEND ttl "\n${class_line}\n")
endif()
file(WRITE "${TTL_FILE}" "${ttl}")
