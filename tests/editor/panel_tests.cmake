# The Windows editor: the native panel in a host window, its button, and the page server it starts
# (needs a display: scripts/test-windows runs the suite under a virtual X server).
varnik_test(editor_panel_tests SERIAL
  SOURCES editor/panel_editor_test.cpp
  LIBS varnik_editor_view varnik_instance varnik_log varnik_platform Boost::headers)
