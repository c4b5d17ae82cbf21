/*
 * Pins which WebSocket handshakes handshake_refusal lets through and how it words a refusal. The
 * function takes the Host and Origin headers, the control port and optionally a page server's
 * port, and returns an empty optional on acceptance or the refusal text otherwise. The first two
 * tables check only the decision, while the last test fixes the exact text, including how long
 * headers are shortened.
 */
#include "ws_streamer/handshake_policy.hpp"

#include <gtest/gtest.h>

namespace varnik::ws_streamer {
namespace {

TEST(HandshakePolicy, Table) {
  struct Case {
    // nullopt stands for a header that was not sent, which is not the same as an empty one: with a
    // good Host, a missing Origin is accepted but "" is refused. A missing Host is refused.
    std::optional<std::string_view> host, origin;
    bool accepted;
  } cases[] = {
      {"127.0.0.1:4000", std::nullopt, true},
      {"127.0.0.1:4000", "varnik://localhost", true},
      {"127.0.0.1:4000", "http://varnik.localhost", true},
      {"127.0.0.1:4000", "https://varnik.localhost", false},
      {"127.0.0.1:4000", "http://varnik.localhost:8080", false},
      {"127.0.0.1:4000", "varnik://localhost/", false},
      {"127.1.2.3:4000", std::nullopt, true},
      {"[::1]:4000", std::nullopt, true},
      {"127.0.0.1:4000", "https://example.com", false},
      {"127.0.0.1:4000", "http://127.0.0.1:4000", false},
      {"127.0.0.1:4000", "", false},
      {"127.0.0.1:4001", std::nullopt, false},
      {"127.0.0.1", std::nullopt, false},
      {"localhost:4000", std::nullopt, false},
      {"attacker.example:4000", std::nullopt, false},
      {"10.0.0.1:4000", std::nullopt, false},
      {"[::2]:4000", std::nullopt, false},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!handshake_refusal(c.host, c.origin, 4000).has_value(), c.accepted)
        << c.host.value_or("(none)") << " " << c.origin.value_or("(none)");
  }
}

// While the instance's page server runs, its exact origin is accepted too, and nothing near it.
TEST(HandshakePolicy, ThePageServersOriginWhileItRuns) {
  struct Case {
    std::string_view origin;
    std::uint16_t page_server_port;
    bool accepted;
  } cases[] = {
      {"http://127.0.0.1:5000", 5000, true},   {"http://127.0.0.1:5000", 0, false},
      {"http://127.0.0.1:5001", 5000, false},  {"http://127.0.0.1:50000", 5000, false},
      {"http://127.0.0.1:5000/", 5000, false}, {"https://127.0.0.1:5000", 5000, false},
      {"http://localhost:5000", 5000, false},  {"http://127.0.0.1:0", 0, false},
      {"varnik://localhost", 5000, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!handshake_refusal("127.0.0.1:4000", c.origin, 4000, c.page_server_port).has_value(),
              c.accepted)
        << c.origin << " with the page server on " << c.page_server_port;
  }
}

// A refused request's header is quoted only in part, cut at a character boundary.
TEST(HandshakePolicy, LongHeadersAreQuotedShort) {
  // Up to 80 bytes are quoted whole, and the suffix gives the full length, not the quoted one. In
  // the last case "a" and 39 two-byte characters fill 79 bytes; the 40th would straddle the limit,
  // so it is dropped whole.
  struct Case {
    std::string origin;
    std::string quoted;
  } cases[] = {
      {std::string(80, 'a'), std::string(80, 'a')},
      {std::string(81, 'a'), std::string(80, 'a') + "... (81 bayt)"},
      {"a" + std::string(100, '\xC3'), "a" + std::string(79, '\xC3') + "... (101 bayt)"},  // no lead byte
      {"a" +
           [] {
             std::string s;
             for (int i = 0; i < 50; ++i)
               s += "\xC3\xA7";
             return s;
           }(),
       "a" +
           [] {
             std::string s;
             for (int i = 0; i < 39; ++i)
               s += "\xC3\xA7";
             return s;
           }() +
           "... (101 bayt)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(handshake_refusal("127.0.0.1:4000", c.origin, 4000),
              "WebSocket baglantisi reddedildi: Origin " + c.quoted);
  }
  const auto host = handshake_refusal(std::string(16000, 'h'), std::nullopt, 4000);
  // Ends the test on an empty optional, which must not be dereferenced below.
  ASSERT_TRUE(host);
  EXPECT_EQ(*host, "WebSocket baglantisi reddedildi: Host " + std::string(80, 'h') + "... (16000 bayt)");
}

}  // namespace
}  // namespace varnik::ws_streamer
