# The Debian package (`make package`): nodewell-tonic_<version>_amd64.deb with the LV2 bundle in
# /usr/lib/lv2, the VST3 bundle in /usr/lib/vst3, the standalone app (nodewell-tonic) and
# tonic-render in /usr/bin, their man pages, the copyright and the changelog. Its run-time
# dependencies are computed by dpkg-shlibdeps from the binaries. tests/package checks it.

# Debian's documentation rules want compressed man pages and changelog, without timestamps.
find_program(TONIC_GZIP gzip REQUIRED)
set(tonic_package_docs "")
foreach(doc man/tonic-render.1 man/nodewell-tonic.1 debian/changelog)
    set(out "${CMAKE_BINARY_DIR}/package-docs/${doc}.gz")
    add_custom_command(OUTPUT "${out}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/package-docs/man" "${CMAKE_BINARY_DIR}/package-docs/debian"
        COMMAND sh -c "'${TONIC_GZIP}' -9n -c '${PROJECT_SOURCE_DIR}/docs/${doc}' > '${out}'"
        DEPENDS "${PROJECT_SOURCE_DIR}/docs/${doc}" VERBATIM)
    list(APPEND tonic_package_docs "${out}")
endforeach()
add_custom_target(tonic_package_docs ALL DEPENDS ${tonic_package_docs})

# Installed only with a prefix (a package, or `cmake --install --prefix`), next to the standalone
# app that the plug-in's install rule puts in <prefix>/bin; `tonic_prefix` comes from that rule.
# The CLAP (when built) goes to /usr/lib/clap; see docs/debian/lintian-overrides for why.
set(tonic_clap_overrides "")
if(TARGET Tonic_CLAP)
    set(tonic_clap_overrides "file(INSTALL DESTINATION \"\${tonic_prefix}/share/lintian/overrides\" TYPE FILE
             RENAME nodewell-tonic FILES \"${PROJECT_SOURCE_DIR}/docs/debian/lintian-overrides\")")
endif()
set(tonic_render_install "")
if(TARGET tonic-render)
    set(tonic_render_install "file(INSTALL DESTINATION \"\${tonic_prefix}/bin\" TYPE PROGRAM FILES \"${PROJECT_BINARY_DIR}/tonic-render\")")
endif()
install(CODE "
    if(tonic_prefix)
        ${tonic_render_install}
        ${tonic_clap_overrides}
        file(INSTALL DESTINATION \"\${tonic_prefix}/share/man/man1\" TYPE FILE
             FILES \"${CMAKE_BINARY_DIR}/package-docs/man/tonic-render.1.gz\"
                   \"${CMAKE_BINARY_DIR}/package-docs/man/nodewell-tonic.1.gz\")
        file(INSTALL DESTINATION \"\${tonic_prefix}/share/doc/nodewell-tonic\" TYPE FILE
             FILES \"${PROJECT_SOURCE_DIR}/docs/debian/copyright\"
                   \"${CMAKE_BINARY_DIR}/package-docs/debian/changelog.gz\")
    endif()
    # A package ships its binaries stripped (CPACK_STRIP_FILES, or `cmake --install --strip`).
    if(CMAKE_INSTALL_DO_STRIP)
        file(GLOB tonic_installed
             \"\$ENV{DESTDIR}\${tonic_vst3_dir}/Nodewell Tonic.vst3/Contents/x86_64-linux/*.so\"
             \"\$ENV{DESTDIR}\${tonic_lv2_dir}/Nodewell Tonic.lv2/*.so\"
             \"\$ENV{DESTDIR}\${tonic_prefix}/bin/nodewell-tonic\"
             \"\$ENV{DESTDIR}\${tonic_prefix}/bin/tonic-render\"
             \"\$ENV{DESTDIR}\${tonic_prefix}/lib/clap/*.clap\")
        foreach(binary IN LISTS tonic_installed)
            execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment
                                    --remove-section=.note \"\${binary}\")
        endforeach()
    endif()
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nodewell-tonic)
set(CPACK_PACKAGE_VENDOR Nodewell)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Nodewell <support@nodewell.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo enhancer plug-in (LV2, VST3, standalone)")
# CPack puts the summary on the Description line and indents this text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Nodewell Tonic is a stereo enhancer with four modes, an amount and an output
gain. This package holds the LV2 and VST3 plug-ins, a standalone application
and tonic-render, which renders audio files offline through the same
processing.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://nodewell.audio")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/;/\\\\.git/")
include(CPack)
