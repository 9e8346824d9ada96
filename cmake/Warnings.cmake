# Warnings for the project's own targets (not for JUCE's module sources).
add_library(zelto_warnings INTERFACE)
target_compile_options(zelto_warnings INTERFACE
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wcast-align -Woverloaded-virtual -Wnull-dereference
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
