#include "ws_streamer/handshake_policy.hpp"

#include <gtest/gtest.h>

namespace varnik::ws_streamer {
namespace {

TEST(HandshakePolicy, Table) {
  struct Case {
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

}  // namespace
}  // namespace varnik::ws_streamer
