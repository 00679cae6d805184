# Sanitizer builds: VANTRO_SANITIZE=address builds everything with
# AddressSanitizer and UndefinedBehaviorSanitizer, VANTRO_SANITIZE=thread with
# ThreadSanitizer. Each belongs in a build folder of its own (`make sanitize`,
# `make tsan`); the instrumentation reaches every target, tests included.
set(VANTRO_SANITIZE "" CACHE STRING "Sanitizer build: empty, address (ASan + UBSan) or thread (TSan)")
set_property(CACHE VANTRO_SANITIZE PROPERTY STRINGS "" address thread)

if(VANTRO_SANITIZE STREQUAL "address")
  # An undefined behaviour stops the test that meets it, like a memory error.
  set(vantro_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
elseif(VANTRO_SANITIZE STREQUAL "thread")
  set(vantro_sanitize_flags -fsanitize=thread)
elseif(NOT VANTRO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VANTRO_SANITIZE must be empty, address or thread, not '${VANTRO_SANITIZE}'")
endif()

if(vantro_sanitize_flags)
  add_compile_options(${vantro_sanitize_flags} -fno-omit-frame-pointer)
  add_link_options(${vantro_sanitize_flags})
endif()
