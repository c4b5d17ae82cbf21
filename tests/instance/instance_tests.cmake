# The cells an instance shares: the tap ring, the metronome settings cell and the page's session.
varnik_test(instance_tests THREADED
  SOURCES instance/tap_ring_test.cpp instance/metronome_settings_test.cpp instance/ready_line_test.cpp
          instance/session_store_test.cpp
  LIBS varnik_instance)
