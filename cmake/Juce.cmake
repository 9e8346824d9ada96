# JUCE 7.0.5 as Debian packages it (juce-modules-source). The plug-in, application and panel
# targets are declared with juce_add_plugin / juce_add_gui_app once they exist; this only finds it.
find_package(JUCE 7.0.5 CONFIG QUIET)
if(JUCE_FOUND)
  message(STATUS "Zelto: JUCE ${JUCE_VERSION} from ${JUCE_DIR}")
else()
  message(STATUS "Zelto: JUCE 7.0.5 not found (scripts/setup.sh installs juce-modules-source)")
endif()
