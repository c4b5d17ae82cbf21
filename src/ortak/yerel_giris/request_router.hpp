#pragma once
// What the sign-in receiver answers: the routing of one request against the sign-in's state, and
// the bytes of the answer's head.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ortak/yerel_giris/receiver_request.hpp"

namespace varnik::ortak::yerel_giris {

// The header through which the page proves that it started this sign-in.
inline constexpr std::string_view kStateHeader = "X-Varnik-Durum";
// And the other way round: before it sends the browser to a port, the page makes sure that the
// receiver listening there knows the state value, that is, that no other program took the port. It
// sends a random challenge with its probe, and the answer carries a proof computed from it.
inline constexpr std::string_view kChallengeHeader = "X-Varnik-Sinama";
inline constexpr std::string_view kProofHeader = "X-Varnik-Kanit";
// A challenge is this many hexadecimal characters; anything else gets no proof.
inline constexpr std::size_t kMinChallengeSize = 16;
inline constexpr std::size_t kMaxChallengeSize = 128;

// A sign-in in progress. Owned by its receiver thread alone.
struct LoginState {
  explicit LoginState(std::string expected) : expected_state(std::move(expected)) {}
  LoginState(const LoginState&) = delete;
  LoginState& operator=(const LoginState&) = delete;
  // Wipes the tokens, which were never handed over if the deadline ended the receiver.
  ~LoginState();

  std::string expected_state;                                 // at least 32 bytes
  std::optional<std::pair<std::string, std::string>> tokens;  // identity token, access token
  bool delivered = false;                                     // the page has fetched the tokens
};

struct ReceiverResponse {
  std::uint16_t status = 404;
  std::string_view content_type = "text/plain";
  std::optional<std::string_view> allow_origin;  // "*" when the page may read the answer
  std::string body;
  std::optional<std::string> proof;     // the value of kProofHeader, for a probe with a challenge
  std::optional<std::string> location;  // where a redirect (302) sends the browser
};

// True when `offered` is non-empty and equal to `expected`, compared in constant time. Any thread;
// does not allocate.
bool state_matches(std::string_view offered, std::string_view expected) noexcept;

// The proof of the state value for a challenge: HMAC-SHA-256 keyed with the state value over the
// challenge's bytes as sent, in lower-case hexadecimal; nothing unless the challenge is
// kMinChallengeSize to kMaxChallengeSize hexadecimal characters. Any thread; allocates.
std::optional<std::string> state_proof(std::string_view challenge, std::string_view state);

// The answer to `request`; a successful fetch of the tokens sets `state.delivered`, a successful
// sign-in replaces `state.tokens`. The receiver thread; allocates.
ReceiverResponse route_request(const ReceiverRequest& request, LoginState& state);

// The browser tab's result page with its title and message. Any thread; allocates.
std::string result_page(std::string_view title, std::string_view message);

// The status line and headers of `response`, ended by the blank line. Any thread; allocates.
std::string format_response_head(const ReceiverResponse& response);

}  // namespace varnik::ortak::yerel_giris
