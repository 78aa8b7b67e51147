# Run after the framework writes the LV2 bundle's dsp.ttl and ui.ttl (cmake -P, with TTL_FILE,
# UI_TTL_FILE and LV2_URI). Safe to run again on the same files, and a correction the framework
# has made itself is left alone. In dsp.ttl:
#  - the plug-in class: the framework declares only the generic lv2:Plugin;
#  - the project type: the framework gives the plug-in a maintainer and a release, properties of a
#    doap:Project, without saying that it is one;
#  - the maintainer's address: written as a relative link, made a mailto: link;
#  - the scale points of stepped parameters: the framework writes them as normalised 0..1 values
#    while the parameter's range is its plain range (mode 0..3), so a host offering "B" in a menu
#    would send 0.33 and get mode A. Each scale point gets its plain value instead.
cmake_minimum_required(VERSION 3.22)
file(READ "${TTL_FILE}" ttl)

string(REGEX REPLACE "foaf:mbox <([^:>]+@[^>]+)>" "foaf:mbox <mailto:\\1>" ttl "${ttl}")

set(class_line "<${LV2_URI}> a <http://lv2plug.in/ns/lv2core#CompressorPlugin> .")
string(FIND "${ttl}" "${class_line}" found)
if(found EQUAL -1)
    string(APPEND ttl "\n${class_line}\n")
endif()
set(project_line "<${LV2_URI}> a <http://usefulinc.com/ns/doap#Project> .")
string(FIND "${ttl}" "${project_line}" found)
if(found EQUAL -1)
    string(APPEND ttl "${project_line}\n")
endif()

# Rewrites the scale points of one parameter block: the k-th point of a parameter whose integer
# range min..max has exactly max - min + 1 points gets the value min + k.
function(plain_scale_points block out_var)
    set(${out_var} "${block}" PARENT_SCOPE)
    if(NOT block MATCHES "lv2:minimum (-?[0-9]+)[ \t\n]*;")
        return()
    endif()
    set(low ${CMAKE_MATCH_1})
    if(NOT block MATCHES "lv2:maximum (-?[0-9]+)[ \t\n]*;")
        return()
    endif()
    set(high ${CMAKE_MATCH_1})
    string(REGEX MATCHALL "rdf:value [^ ;\n]+" points "${block}")
    list(LENGTH points count)
    math(EXPR expected "${high} - ${low} + 1")
    if(count EQUAL 0 OR NOT count EQUAL expected)
        return()
    endif()
    set(rest "${block}")
    set(result "")
    set(k 0)
    while(k LESS count)
        string(FIND "${rest}" "rdf:value " at)
        string(SUBSTRING "${rest}" 0 ${at} head)
        math(EXPR after "${at} + 10")
        string(SUBSTRING "${rest}" ${after} -1 rest)
        string(REGEX REPLACE "^[^ ;\n]+" "" rest "${rest}")
        math(EXPR value "${low} + ${k}")
        string(APPEND result "${head}rdf:value ${value}")
        math(EXPR k "${k} + 1")
    endwhile()
    set(${out_var} "${result}${rest}" PARENT_SCOPE)
endfunction()

set(fixed "")
set(rest "${ttl}")
while(TRUE)
    string(FIND "${rest}" "a lv2:Parameter" at)
    if(at EQUAL -1)
        break()
    endif()
    string(SUBSTRING "${rest}" 0 ${at} head)
    string(SUBSTRING "${rest}" ${at} -1 rest)
    string(FIND "${rest}" "\n\n" end)
    if(end EQUAL -1)
        string(LENGTH "${rest}" end)
    endif()
    string(SUBSTRING "${rest}" 0 ${end} block)
    string(SUBSTRING "${rest}" ${end} -1 rest)
    plain_scale_points("${block}" block)
    string(APPEND fixed "${head}${block}")
endwhile()
string(APPEND fixed "${rest}")

file(WRITE "${TTL_FILE}" "${fixed}")

# In ui.ttl the framework lists ui:noUserResize, a feature, as extension data, and opts:interface,
# extension data, as an optional feature. Hosts ask the UI for extension data at run time and read
# the feature lists only for features, so both entries say nothing true; each is taken out of the
# list it does not belong to and stays where it does.
function(drop_list_item text_var predicate item)
    set(text "${${text_var}}")
    string(REGEX MATCH "${predicate}[^;]*;" list "${text}")
    if(list STREQUAL "")
        return()
    endif()
    string(REGEX REPLACE "[ \t\n]*${item}[ \t\n]*," "" fixed "${list}")
    string(REGEX REPLACE ",[ \t\n]*${item}[ \t\n]*;" " ;" fixed "${fixed}")
    string(REPLACE "${list}" "${fixed}" text "${text}")
    set(${text_var} "${text}" PARENT_SCOPE)
endfunction()

if(UI_TTL_FILE AND EXISTS "${UI_TTL_FILE}")
    file(READ "${UI_TTL_FILE}" ui)
    drop_list_item(ui "lv2:extensionData" "ui:noUserResize")
    drop_list_item(ui "lv2:optionalFeature" "opts:interface")
    file(WRITE "${UI_TTL_FILE}" "${ui}")
endif()
