# The plug-in target and its shared-code library `Tonic` (the shell and the editor, over tonic_dsp).

# Stable identity: hosts store these in projects, so they never change once released.
set(TONIC_BUNDLE_ID "com.nodewell.tonic")
set(TONIC_LV2_URI "https://nodewell.audio/plugins/tonic")

juce_add_plugin(Tonic
    PRODUCT_NAME "Nodewell Tonic"
    COMPANY_NAME "Nodewell"
    COMPANY_WEBSITE "https://nodewell.audio"
    COMPANY_EMAIL "support@nodewell.invalid"
    BUNDLE_ID "${TONIC_BUNDLE_ID}"
    VERSION 1.0.1
    PLUGIN_MANUFACTURER_CODE Ndwl
    PLUGIN_CODE Ntnc
    FORMATS VST3 LV2 Standalone
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Fx Dynamics
    LV2URI "${TONIC_LV2_URI}"
    LV2_SHARED_LIBRARY_NAME "Nodewell_Tonic"
    COPY_PLUGIN_AFTER_BUILD FALSE)

file(GLOB TONIC_SOURCES CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/source/plugin/*.cpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/source/editor/*.cpp")
target_sources(Tonic PRIVATE ${TONIC_SOURCES})
target_include_directories(Tonic PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/source")

# Module settings shared by the library, the format wrappers and everything that links them.
target_compile_definitions(Tonic PUBLIC
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    "JucePlugin_LV2URI=\"${TONIC_LV2_URI}\"")

target_link_libraries(Tonic
    PUBLIC
        tonic_dsp
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_formats
        juce::juce_gui_extra
        juce::juce_recommended_warning_flags)

if(TARGET TonicAssets)
    target_link_libraries(Tonic PRIVATE TonicAssets)
endif()

# Links a system library found through pkg-config when it is there, and defines `definition` for
# the code that can use it; returns whether it was found in `found`.
function(tonic_link_optional_package target module definition found)
    find_package(PkgConfig QUIET)
    if(PkgConfig_FOUND)
        pkg_check_modules(TONIC_OPTIONAL_${module} QUIET IMPORTED_TARGET ${module})
    endif()
    if(TONIC_OPTIONAL_${module}_FOUND)
        target_link_libraries(${target} PRIVATE PkgConfig::TONIC_OPTIONAL_${module})
        target_compile_definitions(${target} PRIVATE ${definition}=1)
        set(${found} TRUE PARENT_SCOPE)
    else()
        set(${found} FALSE PARENT_SCOPE)
    endif()
endfunction()

# libdeflate (optional) inflates the editor's artwork strips faster than zlib; without it the
# editor uses zlib and opens somewhat slower (source/editor/VaultPng.cpp). Only its static library
# is linked: a host machine may lack the shared one, and the plug-in must load anywhere. Its
# symbols stay local to each binary, so they never meet a host's own copy.
find_path(TONIC_LIBDEFLATE_INCLUDE_DIR libdeflate.h)
find_library(TONIC_LIBDEFLATE_STATIC NAMES libdeflate.a)
if(TONIC_LIBDEFLATE_INCLUDE_DIR AND TONIC_LIBDEFLATE_STATIC)
    target_include_directories(Tonic SYSTEM PRIVATE "${TONIC_LIBDEFLATE_INCLUDE_DIR}")
    target_compile_definitions(Tonic PRIVATE TONIC_HAVE_LIBDEFLATE=1)
    target_link_libraries(Tonic PRIVATE "${TONIC_LIBDEFLATE_STATIC}")
    target_link_options(Tonic INTERFACE "LINKER:--exclude-libs,libdeflate.a")
else()
    message(STATUS "static libdeflate not found: the editor inflates its artwork with zlib")
endif()

set_target_properties(Tonic PROPERTIES POSITION_INDEPENDENT_CODE TRUE)

# For tests and tools: link the shared code and see the framework headers it was built with.
function(tonic_link_core target)
    target_link_libraries(${target} PRIVATE Tonic)
    # As system folders, like the framework's own; our source folder comes with Tonic itself.
    target_include_directories(${target} SYSTEM PRIVATE
        "$<FILTER:$<TARGET_PROPERTY:Tonic,INCLUDE_DIRECTORIES>,EXCLUDE,^${PROJECT_SOURCE_DIR}/source$>")
    if(TARGET TonicAssets)
        target_link_libraries(${target} PRIVATE TonicAssets)
    endif()
endfunction()

# ---------------------------------------------------------------------------------------------
# Bundle locations, for the install rules, the tools and the host tests.
set(TONIC_ARTEFACTS_DIR "${CMAKE_BINARY_DIR}/Tonic_artefacts/$<CONFIG>")
set(TONIC_VST3_BUNDLE "${TONIC_ARTEFACTS_DIR}/VST3/Nodewell Tonic.vst3")
set(TONIC_LV2_BUNDLE "${TONIC_ARTEFACTS_DIR}/LV2/Nodewell Tonic.lv2")
set(TONIC_LV2_DIR "${TONIC_ARTEFACTS_DIR}/LV2")
set(TONIC_STANDALONE_APP "${TONIC_ARTEFACTS_DIR}/Standalone/Nodewell Tonic")

# The framework's LV2 metadata names the plug-in only as a generic lv2:Plugin, writes the contact
# address as a relative link and puts a few entries in the wrong schema lists. After the framework
# has written dsp.ttl and ui.ttl, mend them (see TonicLv2Metadata.cmake).
add_custom_command(TARGET Tonic_LV2 POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -DTTL_FILE=${TONIC_LV2_BUNDLE}/dsp.ttl -DUI_TTL_FILE=${TONIC_LV2_BUNDLE}/ui.ttl
            -DLV2_URI=${TONIC_LV2_URI}
            -P "${CMAKE_CURRENT_LIST_DIR}/TonicLv2Metadata.cmake"
    VERBATIM)

# ---------------------------------------------------------------------------------------------
# Install: the VST3 bundle to ~/.vst3 and the LV2 bundle to ~/.lv2 of the user who installs.
# With a prefix (TONIC_INSTALL_PREFIX, a CMAKE_INSTALL_PREFIX other than the default /usr/local,
# or `cmake --install build --prefix DIR`) they go to <prefix>/lib/vst3 and <prefix>/lib/lv2 and
# the standalone app to <prefix>/bin/nodewell-tonic. DESTDIR is honoured either way. The choice is
# made when installing, so that --prefix works on an already configured tree.
set(TONIC_INSTALL_PREFIX "" CACHE PATH "Install under this prefix (lib/vst3, lib/lv2, bin) instead of ~/.vst3 and ~/.lv2")
install(CODE "
    set(tonic_prefix \"${TONIC_INSTALL_PREFIX}\")
    if(NOT tonic_prefix AND NOT CMAKE_INSTALL_PREFIX STREQUAL \"/usr/local\")
        set(tonic_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    endif()
    if(tonic_prefix)
        set(tonic_vst3_dir \"\${tonic_prefix}/lib/vst3\")
        set(tonic_lv2_dir \"\${tonic_prefix}/lib/lv2\")
        file(INSTALL DESTINATION \"\${tonic_prefix}/bin\" TYPE PROGRAM RENAME nodewell-tonic
             FILES \"${TONIC_STANDALONE_APP}\")
    else()
        set(tonic_vst3_dir \"\$ENV{HOME}/.vst3\")
        set(tonic_lv2_dir \"\$ENV{HOME}/.lv2\")
    endif()
    file(INSTALL DESTINATION \"\${tonic_vst3_dir}\" TYPE DIRECTORY USE_SOURCE_PERMISSIONS
         FILES \"${TONIC_VST3_BUNDLE}\")
    file(INSTALL DESTINATION \"\${tonic_lv2_dir}\" TYPE DIRECTORY USE_SOURCE_PERMISSIONS
         FILES \"${TONIC_LV2_BUNDLE}\")
")
