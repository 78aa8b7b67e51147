# The CLAP build, through clap-juce-extensions (an unpacked source tree, named with
# -DTONIC_CLAP_EXTENSIONS_DIR=...). Without it there is no CLAP target and the build is unchanged.
#
# Our own entry point (source/clap) sits in front of the adapter's: the adapter's generic
# parameter mapping cannot mark the host's bypass or a stepped choice, and it trusts every event
# a host sends. The adapter's entry symbol is renamed so that ours is the one the host finds.

set(TONIC_CLAP_EXTENSIONS_DIR "" CACHE PATH "An unpacked clap-juce-extensions tree: also build the CLAP")

if(NOT TONIC_CLAP_EXTENSIONS_DIR)
    return()
endif()
if(NOT EXISTS "${TONIC_CLAP_EXTENSIONS_DIR}/cmake/ClapTargetHelpers.cmake")
    message(FATAL_ERROR "TONIC_CLAP_EXTENSIONS_DIR (${TONIC_CLAP_EXTENSIONS_DIR}) is not a clap-juce-extensions tree")
endif()

set(CLAP_JUCE_EXTENSIONS_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
add_subdirectory("${TONIC_CLAP_EXTENSIONS_DIR}" "${CMAKE_BINARY_DIR}/clap-juce-extensions" EXCLUDE_FROM_ALL)

# Event resolution 1: the adapter splits the host block at every parameter event, so a change
# takes effect at its own sample. Real ranges (Mode 0..3, Amount 0..100, Output -18..12) rather
# than 0..1, so the host shows and automates the same numbers as the other formats.
clap_juce_extensions_plugin(TARGET Tonic
    CLAP_ID "${TONIC_BUNDLE_ID}"
    CLAP_FEATURES audio-effect stereo mono compressor limiter mastering mixing
    CLAP_PROCESS_EVENTS_RESOLUTION_SAMPLES 1
    CLAP_USE_JUCE_PARAMETER_RANGES ALL)

set(TONIC_CLAP_TARGET Tonic_CLAP)
get_target_property(tonic_clap_adapter_sources clap_juce_sources INTERFACE_SOURCES)
set_source_files_properties(${tonic_clap_adapter_sources} TARGET_DIRECTORY ${TONIC_CLAP_TARGET}
    PROPERTIES COMPILE_DEFINITIONS "clap_entry=tonic_clap_adapter_entry")
target_sources(${TONIC_CLAP_TARGET} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/source/clap/ClapEntry.cpp")

set(TONIC_CLAP_BUNDLE "${TONIC_ARTEFACTS_DIR}/CLAP/Nodewell Tonic.clap")

# Install: ~/.clap of the user who installs, or <prefix>/lib/clap. `tonic_prefix` comes from the
# VST3 and LV2 rule (cmake/TonicPlugin.cmake), which runs first.
install(CODE "
    if(tonic_prefix)
        set(tonic_clap_dir \"\${tonic_prefix}/lib/clap\")
    else()
        set(tonic_clap_dir \"\$ENV{HOME}/.clap\")
    endif()
    file(INSTALL DESTINATION \"\${tonic_clap_dir}\" TYPE FILE FILES \"${TONIC_CLAP_BUNDLE}\")
")
