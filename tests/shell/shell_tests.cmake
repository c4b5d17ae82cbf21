# The plug-in shell: the shared metronome's settings, parsing and click rendering.
varnik_test(shell_metronome_tests THREADED
  SOURCES shell/metronome_test.cpp
  LIBS varnik_shell_metronome varnik_realtime_probe)
