# JUCE 7.0.5 as Debian packages it (juce-modules-source), with what its Linux build needs.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
# Debian's JUCE uses the system codecs but its CMake does not link them.
pkg_check_modules(ZELTO_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
message(STATUS "Zelto: JUCE ${JUCE_VERSION}")

# A plain target (console tool or test) that needs the plug-in's shared code links this: include
# folders and definitions of the shared code without compiling JUCE a second time.
function(zelto_use_plugin_code target)
  target_link_libraries(${target} PRIVATE Zelto zelto_warnings)
  target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Zelto,INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Zelto,COMPILE_DEFINITIONS>)
  target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:Zelto,COMPILE_OPTIONS>)
endfunction()

# JUCE's headers are not ours to fix: our own sources see them as system headers, so the warnings
# above report our code only.
get_target_property(ZELTO_JUCE_INCLUDES juce::juce_core INTERFACE_INCLUDE_DIRECTORIES)
foreach(dir IN LISTS ZELTO_JUCE_INCLUDES)
  if(NOT dir MATCHES "\\$<")
    target_compile_options(zelto_warnings INTERFACE -isystem "${dir}")
    list(APPEND ZELTO_WARNING_FLAGS -isystem "${dir}")
  endif()
endforeach()
