# The audio endpoint's block process: player changes, mixing, publication and real-time safety.
varnik_test(akis_endpoint_tests THREADED
  SOURCES akis/ag/audio_endpoint_test.cpp akis/ag/mix_limiter_test.cpp akis/ag/peak_test.cpp
  LIBS varnik_akis_ag varnik_realtime_probe)
