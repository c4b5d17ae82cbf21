# The editor host's window-free parts: outside addresses, the page's messages with recorded and
# with real actions (log, browser opener stand-in, sign-in receiver), and the asset bundles: the
# page's own and a small fixture whose names test the table's order and lookups.
varnik_asset_bundle(varnik_fixture_bundle DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/editor/fixture_web
  FUNCTION fixture_bundle)
varnik_test(editor_tests THREADED
  SOURCES editor/external_url_test.cpp editor/page_message_test.cpp editor/asset_bundle_test.cpp
    editor/initialization_script_test.cpp editor/helper_protocol_test.cpp
  LIBS varnik_editor varnik_editor_assets varnik_web_bundle varnik_fixture_bundle varnik_platform varnik_log
    Boost::headers)
target_compile_definitions(editor_tests PRIVATE
  VARNIK_FIXTURE_WEB_DIR="${CMAKE_CURRENT_SOURCE_DIR}/editor/fixture_web" VARNIK_WEB_DIR="${VARNIK_WEB_DIR}")

# The page over loopback HTTP, served from the fixture bundle.
varnik_test(page_server_tests THREADED
  SOURCES editor/page_server_test.cpp
  LIBS varnik_page_server varnik_editor varnik_editor_assets varnik_fixture_bundle Boost::headers)
target_compile_definitions(page_server_tests PRIVATE
  VARNIK_FIXTURE_WEB_DIR="${CMAKE_CURRENT_SOURCE_DIR}/editor/fixture_web")
