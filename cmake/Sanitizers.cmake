# -DTONIC_SANITIZE=address builds everything with AddressSanitizer and UndefinedBehaviorSanitizer;
# -DTONIC_SANITIZE=thread with ThreadSanitizer.
# -DTONIC_FUZZ=ON (clang only) also instruments everything for libFuzzer's coverage and builds the
# fuzz targets of tests/fuzz; it implies TONIC_SANITIZE=address unless another one is given.
option(TONIC_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(TONIC_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "TONIC_FUZZ needs clang: configure with CC=clang CXX=clang++")
    endif()
    if(NOT TONIC_SANITIZE)
        set(TONIC_SANITIZE address CACHE STRING "Sanitizer build: address (with undefined) or thread" FORCE)
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(TONIC_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(TONIC_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(TONIC_SANITIZE)
    message(FATAL_ERROR "TONIC_SANITIZE must be empty, address or thread")
endif()
