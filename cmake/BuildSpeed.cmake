# ccache and lld when the machine has them: rebuilds in a fresh folder and links get much faster.
find_program(ZELTO_CCACHE ccache)
if(ZELTO_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER "${ZELTO_CCACHE}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${ZELTO_CCACHE}")
endif()

find_program(ZELTO_LLD ld.lld)
if(ZELTO_LLD)
  add_link_options(-fuse-ld=lld)
endif()
