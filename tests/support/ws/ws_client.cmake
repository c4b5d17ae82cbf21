# The WebSocket test client (test support, also used by the control server benchmark). Included from
# the tests, and from bench/CMakeLists.txt when the tests are not configured.
find_package(Boost 1.81 REQUIRED CONFIG)
add_library(varnik_ws_test_client STATIC ${CMAKE_CURRENT_LIST_DIR}/ws_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/garbage_clients.cpp)
target_link_libraries(varnik_ws_test_client PUBLIC Boost::headers Threads::Threads
  PRIVATE varnik_build_flags varnik_ws_protocol varnik_log)
target_include_directories(varnik_ws_test_client PUBLIC ${PROJECT_SOURCE_DIR}/tests)
