# The plug-in shell: the shared metronome's click rendering.
varnik_test(shell_metronome_tests THREADED
  SOURCES shell/metronome_test.cpp
  LIBS varnik_shell_metronome varnik_realtime_probe)

# The plug-in through its real bundle, and its core directly.
varnik_test(shell_plugin_tests THREADED
  SOURCES shell/plugin_bundle_test.cpp shell/varnik_vst_test.cpp
  LIBS varnik_host_lib varnik_shell varnik_realtime_probe varnik_net_test_support varnik_ws_test_client)
add_dependencies(shell_plugin_tests varnik_vst_module)
target_compile_definitions(shell_plugin_tests PRIVATE
  VARNIK_BUNDLE_PATH="${CMAKE_BINARY_DIR}/varnik_vst.vst3")
