# The cells an instance shares: the tap ring and the metronome settings cell.
varnik_test(instance_tests THREADED
  SOURCES instance/tap_ring_test.cpp instance/metronome_settings_test.cpp instance/ready_line_test.cpp
  LIBS varnik_instance)
