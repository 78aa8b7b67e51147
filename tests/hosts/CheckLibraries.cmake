# The built binaries need only libraries every Linux desktop has (cmake -P). Reads each binary's
# DT_NEEDED entries and fails on any library outside the list below. BINARIES is a comma-separated
# list of "path|extra" entries, where extra is a regex of further libraries that one binary may need
# (ALSA for the standalone app, libsndfile and libebur128 for tonic-render).
find_program(READELF readelf REQUIRED)

# glibc, the C++ runtime, the X11 family, freetype and fontconfig, libpng and zlib; and libjpeg
# (libjpeg62-turbo), which Debian's build of the framework links for its JPEG codec in place of
# the bundled one (its static library is not position-independent, so it cannot go into a
# plug-in); a JUCE source tree uses its bundled codecs and needs none of the three.
set(allowed "^(libc|libm|libdl|libpthread|librt|libstdc\\+\\+|libgcc_s|ld-linux-x86-64|libX[A-Za-z0-9]*|libxcb[-a-z0-9]*|libfreetype|libfontconfig|libpng16|libz|libjpeg)\\.so")

string(REPLACE "," ";" binaries "${BINARIES}")
set(failures "")
foreach(entry IN LISTS binaries)
    string(REPLACE "|" ";" fields "${entry}")
    list(GET fields 0 binary)
    list(LENGTH fields n)
    set(extra "")
    if(n GREATER 1)
        string(FIND "${entry}" "|" bar) # the rest is a regex, which may hold | itself
        math(EXPR bar "${bar} + 1")
        string(SUBSTRING "${entry}" ${bar} -1 extra)
    endif()
    # A bundle folder stands for the shared objects inside it (the name differs between versions).
    if(IS_DIRECTORY "${binary}")
        file(GLOB_RECURSE inside "${binary}/*.so")
        list(LENGTH inside found)
        if(NOT found EQUAL 1)
            string(APPEND failures "\n  expected one shared object in ${binary}, found ${found}")
            continue()
        endif()
        set(binary "${inside}")
    endif()
    if(NOT EXISTS "${binary}")
        string(APPEND failures "\n  missing binary: ${binary}")
        continue()
    endif()
    execute_process(COMMAND "${READELF}" -d "${binary}" RESULT_VARIABLE rc OUTPUT_VARIABLE dynamic ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "readelf failed on ${binary}: ${err}")
    endif()
    string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]+\\]" lines "${dynamic}")
    set(needed "")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE ".*\\[([^]]+)\\]$" "\\1" library "${line}")
        list(APPEND needed "${library}")
        if(library MATCHES "${allowed}")
            continue()
        endif()
        if(extra AND library MATCHES "^(${extra})\\.so")
            continue()
        endif()
        string(APPEND failures "\n  ${binary} needs ${library}")
    endforeach()
    if(NOT needed)
        string(APPEND failures "\n  no DT_NEEDED entries read from ${binary}")
    endif()
    string(REPLACE ";" " " shown "${needed}")
    message(STATUS "${binary}: ${shown}")
endforeach()
if(failures)
    message(FATAL_ERROR "libraries a stock desktop may lack:${failures}")
endif()
