# varnik-host: its options, and the program itself run against the plug-in bundle.
varnik_test(tools_tests SOURCES tools/varnik_host_options_test.cpp LIBS varnik_host_lib)

set(_bundle ${CMAKE_BINARY_DIR}/varnik_vst.vst3)
set(_env "VARNIK_STUN_SERVERS=;VARNIK_LAN_PROBE=;LOCALAPPDATA=${CMAKE_BINARY_DIR}/test-state")
add_test(NAME varnik_host.info COMMAND varnik-host ${_bundle} --info)
# The class id as the host reads it: the declared bytes on Linux, a COM GUID on Windows.
set(_class_id 5661726E696B56737453747265616D72)
if(WIN32)
  set(_class_id 6E7261566B6973567453747265616D72)
endif()
set_tests_properties(varnik_host.info PROPERTIES ENVIRONMENT "${_env}" LABELS unit
  PASS_REGULAR_EXPRESSION "class id: ${_class_id}")
add_test(NAME varnik_host.run COMMAND varnik-host ${_bundle} --instances 2 --seconds 0.5 --fast
  --input sine:440,clicks:120 --param gain=0.5 --out ${CMAKE_BINARY_DIR}/test-state/host-run)
set_tests_properties(varnik_host.run PROPERTIES ENVIRONMENT "${_env}" LABELS unit)
add_test(NAME varnik_host.missing_bundle COMMAND varnik-host ${CMAKE_BINARY_DIR}/no-such.vst3 --info)
set_tests_properties(varnik_host.missing_bundle PROPERTIES WILL_FAIL TRUE LABELS unit)
add_test(NAME varnik_host.not_a_module COMMAND varnik-host ${CMAKE_CURRENT_SOURCE_DIR}/CMakeLists.txt --info)
set_tests_properties(varnik_host.not_a_module PROPERTIES WILL_FAIL TRUE LABELS unit)

varnik_test(host_run_tests SOURCES tools/host_stop_test.cpp tools/host_calls_test.cpp
  LIBS varnik_host_lib varnik_log varnik_demo_lib)
target_compile_definitions(host_run_tests PRIVATE VARNIK_HOST_PROGRAM="$<TARGET_FILE:varnik-host>"
  VARNIK_BUNDLE="${_bundle}")
add_dependencies(host_run_tests varnik-host varnik_vst_module)

# varnik-demo's parts.
include(tools/demo_signal_tests.cmake)
include(tools/demo_proxy_tests.cmake)
varnik_test(demo_tests SOURCES tools/demo_test.cpp LIBS varnik_demo_lib)

# The whole jam, short, through the impairment proxy: two hosts, control links, status, latency.
add_test(NAME varnik_demo.jam COMMAND varnik-demo --host $<TARGET_FILE:varnik-host> --plugin ${_bundle}
  --seconds 6 --jitter 3 --loss 1 --duplicate 1 --reorder 1 --out ${CMAKE_BINARY_DIR}/test-state/demo)
set_tests_properties(varnik_demo.jam PROPERTIES LABELS unit TIMEOUT 120)
if(WIN32)
  # Under Wine the hosts' blocks start late by tens of milliseconds (its timers are coarse), so the
  # latency is not measured there: the jam passes when the DLL in two host processes carried at
  # least 100 frames each way.
  set(_heard "received [1-9][0-9][0-9]")
  set_tests_properties(varnik_demo.jam PROPERTIES PASS_REGULAR_EXPRESSION
    "A -> B  latency[^\n]*\n +${_heard}[^\n]*(\n[^\n]*)*\n +B -> A  latency[^\n]*\n +${_heard}")
endif()

# varnik-relay: its settings and key file, and the service on loopback.
if(NOT WIN32)
  varnik_test(relay_tool_tests SOURCES tools/relay_options_test.cpp LIBS varnik_relay_server PkgConfig::SODIUM)
  # The program itself too: a command line it refuses leaves nothing on disk.
  target_compile_definitions(relay_tool_tests PRIVATE
    VARNIK_RELAY_CONF="${PROJECT_SOURCE_DIR}/tools/varnik_relay/varnik-relay.conf"
    VARNIK_RELAY_PROGRAM="$<TARGET_FILE:varnik-relay>")
  add_dependencies(relay_tool_tests varnik-relay)
  varnik_test(relay_server_tests THREADED SOURCES tools/relay_server_test.cpp
    LIBS varnik_relay_server varnik_akis_wire varnik_net_test_support PkgConfig::SODIUM)
  # The jam through the relay program while the direct path is blocked, then back to direct; and
  # two instances back in their room from their projects with no page.
  varnik_test(relay_jam_tests SOURCES tools/relay_jam_test.cpp tools/session_restart_test.cpp
    LIBS varnik_platform varnik_host_lib varnik_ws_protocol)
  target_compile_definitions(relay_jam_tests PRIVATE VARNIK_RELAY_PROGRAM="$<TARGET_FILE:varnik-relay>"
    VARNIK_DEMO_PROGRAM="$<TARGET_FILE:varnik-demo>" VARNIK_HOST_PROGRAM="$<TARGET_FILE:varnik-host>"
    VARNIK_BUNDLE="${_bundle}")
  add_dependencies(relay_jam_tests varnik-relay varnik-demo varnik-host varnik_vst_module)
  # Four hosts in one room on the relay's service: found, restarted, left and lapsed.
  varnik_test(room_jam_tests SOURCES tools/room_jam_test.cpp LIBS varnik_demo_lib varnik_relay_server)
  target_compile_definitions(room_jam_tests PRIVATE VARNIK_HOST_PROGRAM="$<TARGET_FILE:varnik-host>"
    VARNIK_BUNDLE="${_bundle}")
  add_dependencies(room_jam_tests varnik-host varnik_vst_module)
endif()
