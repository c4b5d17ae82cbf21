# The sign-in receiver: its text and request handling alone, and the receiver on loopback TCP
# driven by a plain HTTP client.
varnik_test(ortak_yerel_giris_tests THREADED
  SOURCES ortak/yerel_giris/form_text_test.cpp ortak/yerel_giris/receiver_request_test.cpp
    ortak/yerel_giris/request_router_test.cpp ortak/yerel_giris/login_receiver_test.cpp
  LIBS varnik_ortak_yerel_giris Boost::headers)
