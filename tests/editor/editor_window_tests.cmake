# The editor in a Linux host: varnik-host's editor mode on a private X server with the real plug-in
# and its helper. The screenshot of the editor lands in editor-artifacts/ in the build folder.
find_program(XVFB_PROGRAM Xvfb REQUIRED)
varnik_test(editor_window_tests SERIAL SOURCES editor/editor_window_test.cpp LIBS varnik_platform)
add_dependencies(editor_window_tests varnik-host varnik_vst_module)
target_compile_definitions(editor_window_tests PRIVATE
  VARNIK_XVFB="${XVFB_PROGRAM}" VARNIK_HOST="$<TARGET_FILE:varnik-host>"
  VARNIK_PLUGIN="${CMAKE_BINARY_DIR}/varnik_vst.vst3" VARNIK_ARTIFACTS="${CMAKE_BINARY_DIR}/editor-artifacts")
