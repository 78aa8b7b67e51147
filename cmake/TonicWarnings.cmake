# Our own code builds without a single warning; the framework's code is not ours to fix.
#
# The framework's include folders are system folders (see the top level), so its headers stay
# quiet wherever we include them. With TONIC_WERROR, every source file of ours (source/, tools/,
# tests/, bench/) turns warnings into errors, while the framework's own translation units and the
# files the build generates keep theirs as warnings. CI builds with it on, for both framework
# versions.

function(_tonic_werror_targets_in dir)
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        get_target_property(sourceDir ${target} SOURCE_DIR)
        set(own "")
        foreach(source IN LISTS sources)
            if(source MATCHES "^\\$<")
                continue()
            endif()
            get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${sourceDir}")
            if(path MATCHES "^${PROJECT_SOURCE_DIR}/(source|tools|tests|bench)/" AND path MATCHES "\\.(c|cpp)$")
                list(APPEND own "${path}")
            endif()
        endforeach()
        if(own)
            set_property(SOURCE ${own} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -Werror)
        endif()
    endforeach()
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        if(subdir MATCHES "^${PROJECT_SOURCE_DIR}/(source|tools|tests|bench|assets)(/|$)")
            _tonic_werror_targets_in("${subdir}")
        endif()
    endforeach()
endfunction()

function(tonic_own_warnings_as_errors)
    _tonic_werror_targets_in("${PROJECT_SOURCE_DIR}")
endfunction()
