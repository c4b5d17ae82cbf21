# The demo's loopback impairment proxy.
varnik_test(demo_proxy_tests THREADED SOURCES tools/demo_proxy_test.cpp LIBS varnik_demo_proxy)
