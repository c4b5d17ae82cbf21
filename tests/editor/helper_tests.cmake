# The editor helper as a process: a private X server (Xvfb) with a plain X11 window for the plug-in's,
# a socket for the plug-in's end, and a loopback listener for the control server. Screenshots of the
# page land in editor-helper-artifacts/ in the build folder.
pkg_check_modules(EDITOR_HELPER_TEST REQUIRED IMPORTED_TARGET x11 libpng)
find_program(XVFB_PROGRAM Xvfb REQUIRED)
varnik_test(editor_helper_tests SERIAL
  SOURCES editor/helper_process_test.cpp
  LIBS varnik_editor varnik_platform varnik_log Boost::headers PkgConfig::EDITOR_HELPER_TEST)
add_dependencies(editor_helper_tests varnik-editor-helper)
target_compile_definitions(editor_helper_tests PRIVATE
  VARNIK_EDITOR_HELPER="$<TARGET_FILE:varnik-editor-helper>" VARNIK_XVFB="${XVFB_PROGRAM}"
  VARNIK_HELPER_ARTIFACTS="${CMAKE_BINARY_DIR}/editor-helper-artifacts")

# The plug-in's side of the helper, with a shell script standing in for the helper: no X server.
varnik_test(editor_helper_stop_tests SOURCES editor/helper_stop_test.cpp LIBS varnik_editor_x11 varnik_platform)
