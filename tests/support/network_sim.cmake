# The deterministic network simulator (test support, also used by the benchmarks). Included from
# tests/CMakeLists.txt, and from bench/CMakeLists.txt when the tests are not configured.
add_library(varnik_network_sim STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sim_signal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_sender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_receiver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_sim.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playout_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playout_delay.cpp)
target_link_libraries(varnik_network_sim
  PUBLIC varnik_akis_gonderici varnik_akis_oynatici PkgConfig::OPUS
  PRIVATE varnik_build_flags)
target_include_directories(varnik_network_sim PUBLIC ${PROJECT_SOURCE_DIR}/tests)
