# The editor in a Linux host: varnik-host's editor mode on a private X server with the real plug-in
# and its helper. The screenshot of the editor lands in editor-artifacts/ in the build folder.
find_program(XVFB_PROGRAM Xvfb REQUIRED)
varnik_test(editor_window_tests SERIAL SOURCES editor/editor_window_test.cpp LIBS varnik_platform)
add_dependencies(editor_window_tests varnik-host varnik_vst_module)
target_compile_definitions(editor_window_tests PRIVATE
  VARNIK_XVFB="${XVFB_PROGRAM}" VARNIK_HOST="$<TARGET_FILE:varnik-host>"
  VARNIK_PLUGIN="${CMAKE_BINARY_DIR}/varnik_vst.vst3" VARNIK_ARTIFACTS="${CMAKE_BINARY_DIR}/editor-artifacts")

# The editor in a GTK 2 host's GtkSocket (as GTK 2 DAWs embed it), under a window manager.
pkg_check_modules(GTK2_SOCKET_HOST REQUIRED IMPORTED_TARGET gtk+-2.0 x11 xtst)
find_program(OPENBOX_PROGRAM openbox REQUIRED)
find_package(X11 REQUIRED)
add_executable(varnik-gtk2-socket-host support/gtk2_socket_host.cpp)
target_link_libraries(varnik-gtk2-socket-host PRIVATE varnik_build_flags varnik_host_lib
  PkgConfig::GTK2_SOCKET_HOST)
target_link_libraries(editor_window_tests PRIVATE X11::X11)
add_dependencies(editor_window_tests varnik-gtk2-socket-host)
target_compile_definitions(editor_window_tests PRIVATE VARNIK_OPENBOX="${OPENBOX_PROGRAM}"
  VARNIK_GTK2_SOCKET_HOST="$<TARGET_FILE:varnik-gtk2-socket-host>")

# The editor's own X11 windows (host window, its frame, parking) with a stand-in for the plug.
varnik_test(editor_display_tests SERIAL SOURCES editor/editor_display_test.cpp
  LIBS varnik_editor_x11 varnik_platform X11::X11)
target_compile_definitions(editor_display_tests PRIVATE VARNIK_XVFB="${XVFB_PROGRAM}")
