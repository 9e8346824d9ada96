# Installing Zelto system-wide, and its Debian package.
#
#   cpack -G DEB --config build/CPackConfig.cmake -B OUT   (or bash scripts/package.sh)
#
# packs what the build folder holds (nothing is built here) into OUT/zelto_<version>_amd64.deb. The
# layout is Debian's, under the prefix /usr:
#   lib/lv2/Zelto.lv2, lib/vst3/Zelto.vst3        the plug-ins, each with its web view helper
#   lib/zelto/Zelto, lib/zelto/zelto-webview      the application and the helper it finds beside itself
#   bin/zelto (a link to lib/zelto/Zelto), bin/zelto-render
#   share/applications, share/icons/hicolor, share/mime/packages   desktop entry, icon, file types
#   share/doc/zelto/copyright, changelog.gz
# The desktop, MIME and icon caches are brought up to date by the triggers of Debian's own packages.
# scripts/install.sh installs the same files for one user.
if(ZELTO_SANITIZE OR ZELTO_FUZZ)
  return()
endif()

set(ZELTO_APP_ID "audio.fennick.zelto")
set(ZELTO_PACKAGING_DIR "${PROJECT_SOURCE_DIR}/packaging")
set(ZELTO_PACKAGE_MAINTAINER "Fennick <zelto@fennick.audio>" CACHE STRING "Maintainer of the Debian package")
set(generated "${CMAKE_BINARY_DIR}/packaging")

# --- Files made at configure and build time ---------------------------------------------------------

# the desktop entry starts the program from the PATH
set(ZELTO_EXEC "zelto")
configure_file("${ZELTO_PACKAGING_DIR}/${ZELTO_APP_ID}.desktop.in" "${generated}/${ZELTO_APP_ID}.desktop" @ONLY)

# Debian's changelog of this version; the date honours SOURCE_DATE_EPOCH, for a reproducible package
string(TIMESTAMP ZELTO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${ZELTO_PACKAGING_DIR}/changelog.in" "${generated}/changelog" @ONLY)

# the bin/zelto link, relative as Debian wants it
file(CREATE_LINK "../lib/zelto/Zelto" "${generated}/zelto" SYMBOLIC)

# the compressed changelog and the icon's PNG sizes, made with every build
set(icon_sizes 16 22 24 32 48 64 128 256 512)
set(icon_pngs "")
find_program(ZELTO_RSVG_CONVERT rsvg-convert)
find_program(ZELTO_IMAGEMAGICK_CONVERT convert)
if(ZELTO_RSVG_CONVERT OR ZELTO_IMAGEMAGICK_CONVERT)
  foreach(size IN LISTS icon_sizes)
    list(APPEND icon_pngs "${generated}/icons/${size}x${size}/apps/${ZELTO_APP_ID}.png")
  endforeach()
  add_custom_command(OUTPUT ${icon_pngs}
    COMMAND bash "${ZELTO_PACKAGING_DIR}/render-icons.sh" "${ZELTO_PACKAGING_DIR}/zelto.svg" "${generated}/icons" "${ZELTO_APP_ID}"
    DEPENDS "${ZELTO_PACKAGING_DIR}/zelto.svg" "${ZELTO_PACKAGING_DIR}/render-icons.sh"
    COMMENT "Rendering the application icon"
    VERBATIM)
else()
  message(WARNING "Zelto: neither rsvg-convert (librsvg2-bin) nor ImageMagick found: the icon is installed as SVG only")
endif()
add_custom_command(OUTPUT "${generated}/changelog.gz"
  COMMAND gzip -9 --no-name --force --keep "${generated}/changelog"
  DEPENDS "${generated}/changelog"
  VERBATIM)
add_custom_target(zelto_package_files ALL DEPENDS ${icon_pngs} "${generated}/changelog.gz")

# --- What is installed ------------------------------------------------------------------------------

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The plug-in binaries and helpers are installed as targets, so that a stripping install (the
# package's) strips them; the rest of each bundle is copied as the build made it.
set(lv2_bundle "$<GENEX_EVAL:$<TARGET_PROPERTY:Zelto_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>")
set(vst3_bundle "$<GENEX_EVAL:$<TARGET_PROPERTY:Zelto_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
install(TARGETS Zelto_LV2 LIBRARY DESTINATION lib/lv2/Zelto.lv2)
install(DIRECTORY "${lv2_bundle}/" DESTINATION lib/lv2/Zelto.lv2
  FILES_MATCHING PATTERN "*.ttl")
install(TARGETS Zelto_VST3 LIBRARY DESTINATION lib/vst3/Zelto.vst3/Contents/x86_64-linux)
install(DIRECTORY "${vst3_bundle}/" DESTINATION lib/vst3/Zelto.vst3
  PATTERN "*.so" EXCLUDE
  PATTERN "zelto-webview" EXCLUDE)
install(TARGETS Zelto_Standalone RUNTIME DESTINATION lib/zelto)
# each product finds the helper in its own folder
foreach(folder lib/lv2/Zelto.lv2 lib/vst3/Zelto.vst3/Contents/x86_64-linux lib/zelto)
  install(TARGETS zelto-webview RUNTIME DESTINATION "${folder}")
endforeach()
install(TARGETS zelto-render RUNTIME DESTINATION bin)
install(FILES "${generated}/zelto" DESTINATION bin)

install(FILES "${generated}/${ZELTO_APP_ID}.desktop" DESTINATION share/applications)
install(FILES "${ZELTO_PACKAGING_DIR}/${ZELTO_APP_ID}.xml" DESTINATION share/mime/packages)
install(FILES "${ZELTO_PACKAGING_DIR}/zelto.svg" DESTINATION share/icons/hicolor/scalable/apps RENAME "${ZELTO_APP_ID}.svg")
foreach(size IN LISTS icon_sizes)
  if(icon_pngs)
    install(FILES "${generated}/icons/${size}x${size}/apps/${ZELTO_APP_ID}.png" DESTINATION "share/icons/hicolor/${size}x${size}/apps")
  endif()
endforeach()
install(FILES "${ZELTO_PACKAGING_DIR}/copyright" "${generated}/changelog.gz" DESTINATION share/doc/zelto)

# --- The Debian package -----------------------------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelto)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Fennick")
set(CPACK_PACKAGE_CONTACT "${ZELTO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZELTO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://fennick.audio/zelto")
# the synopsis, then the long description; CPack indents its lines
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "fourteen-voice analog-style drum machine
Zelto synthesises its drum sounds in real time from small circuit-like
models: struck resonators, filtered noise, an impulse train and square-wave
oscillators. Every voice has a channel strip with drive, pan and reverb and
delay sends; a master section adds reverb, a tempo-synchronised delay,
distortion and a compressor. Seventeen preset rhythms and a per-voice step
sequencer with fills and swing play it.

This package holds the desktop application, the LV2 and VST3 plug-ins and
zelto-render, which renders seamless WAV loops from the command line.")
# What the binaries link comes from dpkg-shlibdeps. JUCE opens the X11 libraries itself at run time,
# so they are named here; a sound server, the file dialogs and the browser are used when present.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxrandr2, libxinerama1, libxcursor1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0, zenity | kdialog, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "lv2-host")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
