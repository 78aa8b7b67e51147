# -DTONIC_SANITIZE=address builds everything with AddressSanitizer and UndefinedBehaviorSanitizer;
# -DTONIC_SANITIZE=thread with ThreadSanitizer.
if(TONIC_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(TONIC_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(TONIC_SANITIZE)
    message(FATAL_ERROR "TONIC_SANITIZE must be empty, address or thread")
endif()
