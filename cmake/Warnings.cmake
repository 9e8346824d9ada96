# Warnings for the project's own sources (not for JUCE's module sources). Targets of our own link
# zelto_warnings; sources compiled inside a JUCE target take ZELTO_WARNING_FLAGS as a source property.
set(ZELTO_WARNING_FLAGS
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual -Wnull-dereference
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
add_library(zelto_warnings INTERFACE)
target_compile_options(zelto_warnings INTERFACE ${ZELTO_WARNING_FLAGS})
