#pragma once
// The browser's sign-in link carries the state value, and whatever starts the browser with it as
// an argument shows it to every user of the computer (a process's command line is public). So the
// link is handed to the receiver instead, and the browser is sent to the receiver's own address
// with a one-time code: the receiver answers it once, to a program of our own user, with a redirect
// to the link.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "ortak/yerel_giris/receiver_request.hpp"
#include "ortak/yerel_giris/request_router.hpp"

namespace varnik::ortak::yerel_giris {

// The receiver's path for the redirect: this prefix and the code.
inline constexpr std::string_view kLinkPathPrefix = "/ac/";
// Random bytes in a code, written as twice as many hexadecimal characters.
inline constexpr std::size_t kLinkCodeBytes = 16;

// One receiver's link, shared by the editor thread that offers it and the receiver thread that
// hands it out; every member may be called from any thread.
class LinkHandoff {
 public:
  explicit LinkHandoff(std::string state) : state_(std::move(state)) {}

  // Keeps `link` for the browser when `state` is this receiver's, and returns a fresh code for it
  // (an earlier code is void); nothing when the state differs or no code could be made. Allocates.
  std::optional<std::string> offer(std::string_view state, std::string link);
  // The link for `code`, once; nothing for any other code or a second time. Allocates.
  std::optional<std::string> take(std::string_view code);

 private:
  const std::string state_;
  std::mutex mutex_;
  std::string code_;  // empty: nothing offered, or already taken
  std::string link_;
};

// The answer to a request for the link's path, or nothing when `request` is not one. The link goes
// only to a program of our own user (`same_user`), once; every other asker gets what an unknown
// path gets. The receiver thread; allocates.
std::optional<ReceiverResponse> route_link_request(const ReceiverRequest& request, LinkHandoff& handoff,
                                                   bool same_user);

// Makes a running receiver reachable for hand_over_link under its port, until withdrawn. Receiver
// thread; allocates.
void publish_handoff(std::uint16_t port, const std::shared_ptr<LinkHandoff>& handoff);
void withdraw_handoff(std::uint16_t port, const LinkHandoff* handoff) noexcept;

// Hands the sign-in `link`, whose state value is `state`, to the receiver running on `port` for
// that state, and returns the address to open instead ("http://127.0.0.1:", the port, the link's
// path and the code); nothing when no receiver there has that state. Any thread; allocates.
std::optional<std::string> hand_over_link(std::uint16_t port, std::string_view state, std::string link);

}  // namespace varnik::ortak::yerel_giris
