# The editor host's window-free parts: outside addresses, the page's messages with recorded and
# with real actions (log, browser opener stand-in, sign-in receiver).
varnik_test(editor_tests THREADED
  SOURCES editor/external_url_test.cpp editor/page_message_test.cpp
  LIBS varnik_editor varnik_platform varnik_log Boost::headers)
