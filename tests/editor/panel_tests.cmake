# The Windows editor: the native panel in a host window, its button, and the page server it starts;
# and the panel in varnik-host's editor window, driven with real clicks and keys (needs a display:
# scripts/test-windows runs the suite under a virtual X server). A picture of the panel after a
# click lands in editor-artifacts/ in the build folder.
varnik_test(editor_panel_tests SERIAL
  SOURCES editor/panel_editor_test.cpp
  LIBS varnik_editor_view varnik_instance varnik_log varnik_platform Boost::headers)
add_dependencies(editor_panel_tests varnik-host varnik_vst_module)
target_compile_definitions(editor_panel_tests PRIVATE VARNIK_HOST_PROGRAM="$<TARGET_FILE:varnik-host>"
  VARNIK_BUNDLE="${CMAKE_BINARY_DIR}/varnik_vst.vst3" VARNIK_ARTIFACTS="${CMAKE_BINARY_DIR}/editor-artifacts")
# The Windows editor's WebView2 page against a stand-in runtime of our own (no runtime runs here).
varnik_test(editor_webview_tests
  SOURCES editor/webview_editor_test.cpp support/webview_standin.cpp support/webview_standin_entry.cpp
  LIBS varnik_editor_view varnik_instance varnik_log varnik_platform varnik_web_bundle)
# The real loader beside the panel's test program, which finds no runtime under Wine.
add_custom_command(TARGET editor_panel_tests POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VARNIK_WEBVIEW2_LOADER} $<TARGET_FILE_DIR:editor_panel_tests>/
  VERBATIM)
