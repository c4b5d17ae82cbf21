# The stream engine's network tests and their loopback stand-ins.
add_library(varnik_net_test_support STATIC
  support/net/loopback_socket.cpp support/net/stun_responder.cpp support/net/relay_standin.cpp
  support/net/udp_forwarder.cpp support/net/engine_fixture.cpp support/net/fake_peer.cpp)
target_link_libraries(varnik_net_test_support PUBLIC varnik_akis_ag PRIVATE varnik_build_flags)
target_include_directories(varnik_net_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)

varnik_test(akis_engine_tests THREADED
  SOURCES akis/ag/stream_engine_test.cpp akis/ag/receiver_test.cpp akis/ag/relay_health_test.cpp
    akis/ag/room_roster_test.cpp akis/ag/peer_keys_test.cpp
  LIBS varnik_net_test_support)
