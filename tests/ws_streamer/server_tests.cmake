# The control server on loopback, driven by a real WebSocket client.
include(support/ws/ws_client.cmake)

varnik_test(ws_server_tests THREADED
  SOURCES ws_streamer/control_server_test.cpp ws_streamer/handshake_policy_test.cpp
  LIBS varnik_ws_streamer varnik_ws_test_client varnik_net_test_support)
