# An instrumented build of the JUCE-free code: -DZELTO_SANITIZE=thread (or address,undefined).
if(ZELTO_SANITIZE)
  add_compile_options(-fsanitize=${ZELTO_SANITIZE} -fno-omit-frame-pointer -g -O1)
  add_link_options(-fsanitize=${ZELTO_SANITIZE})
  set(ZELTO_BUILD_BENCHMARKS OFF CACHE BOOL "" FORCE)
endif()
