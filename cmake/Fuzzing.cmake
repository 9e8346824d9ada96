# A libFuzzer build (clang, AddressSanitizer and UndefinedBehaviorSanitizer) of everything the fuzz
# targets reach: configure a separate folder with -DZELTO_FUZZ=ON and CC=clang CXX=clang++.
if(ZELTO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "ZELTO_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=address,undefined -fsanitize=fuzzer-no-link -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -g -O1
                      -fsanitize-coverage-ignorelist=${CMAKE_CURRENT_SOURCE_DIR}/fuzz/coverage-ignore.txt)
  add_link_options(-fsanitize=address,undefined)
  set(ZELTO_BUILD_TESTS OFF CACHE BOOL "" FORCE)
  set(ZELTO_BUILD_BENCHMARKS OFF CACHE BOOL "" FORCE)
endif()

# zelto_add_fuzzer(NAME SOURCE): a libFuzzer target over the plug-in's shared code. Its seed corpus
# lives in fuzz/corpus/NAME.
function(zelto_add_fuzzer name source)
  add_executable(${name} ${source})
  zelto_use_plugin_code(${name})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY ZELTO_FUZZERS ${name})
endfunction()
