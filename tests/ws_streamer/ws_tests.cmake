# The control bridge: its messages, dispatched against real cells and a loopback engine.
varnik_test(ws_streamer_tests THREADED
  SOURCES ws_streamer/control_messages_test.cpp ws_streamer/metronome_message_test.cpp
    ws_streamer/connection_file_test.cpp ws_streamer/mix_message_test.cpp ws_streamer/room_message_test.cpp
  LIBS varnik_ws_streamer)
