#include "ortak/yerel_giris/link_handoff.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <map>

#include "platform/random.hpp"

namespace varnik::ortak::yerel_giris {
namespace {

// The receivers of this process by port; an entry outlives its receiver only until withdrawn.
struct Board {
  std::mutex mutex;
  std::map<std::uint16_t, std::weak_ptr<LinkHandoff>> by_port;
};

Board& board() {
  static Board* const shared = new Board;  // never destroyed: receivers may end after exit starts
  return *shared;
}

std::string fresh_code() {
  std::array<std::uint8_t, kLinkCodeBytes> bytes{};
  if (!platform::fill_random(bytes)) return {};
  std::string hex(2 * bytes.size() + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  hex.pop_back();  // the terminating zero
  return hex;
}

}  // namespace

std::optional<std::string> LinkHandoff::offer(std::string_view state, std::string link) {
  if (!state_matches(state, state_)) return std::nullopt;
  // The link becomes a header line of the redirect.
  const bool one_line = std::all_of(link.begin(), link.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte != 0x7f;
  });
  if (link.empty() || !one_line) return std::nullopt;
  auto code = fresh_code();
  if (code.empty()) return std::nullopt;
  const std::lock_guard lock(mutex_);
  code_ = code;
  link_ = std::move(link);
  return code;
}

std::optional<std::string> LinkHandoff::take(std::string_view code) {
  const std::lock_guard lock(mutex_);
  if (code_.empty() || !state_matches(code, code_)) return std::nullopt;
  code_.clear();
  return std::move(link_);
}

std::optional<ReceiverResponse> route_link_request(const ReceiverRequest& request, LinkHandoff& handoff,
                                                   bool same_user) {
  const std::string_view target(request.path);
  const auto path = target.substr(0, target.find('?'));
  if (request.method != "GET" || !path.starts_with(kLinkPathPrefix)) return std::nullopt;
  ReceiverResponse response;  // 404, as for any path we do not serve
  if (!same_user) return response;
  auto link = handoff.take(path.substr(kLinkPathPrefix.size()));
  if (!link) return response;
  response.status = 302;
  response.location = std::move(*link);
  return response;
}

void publish_handoff(std::uint16_t port, const std::shared_ptr<LinkHandoff>& handoff) {
  auto& shared = board();
  const std::lock_guard lock(shared.mutex);
  shared.by_port[port] = handoff;
}

void withdraw_handoff(std::uint16_t port, const LinkHandoff* handoff) noexcept {
  auto& shared = board();
  const std::lock_guard lock(shared.mutex);
  const auto it = shared.by_port.find(port);
  if (it == shared.by_port.end()) return;
  const auto held = it->second.lock();
  if (!held || held.get() == handoff) shared.by_port.erase(it);
}

std::optional<std::string> hand_over_link(std::uint16_t port, std::string_view state, std::string link) {
  std::shared_ptr<LinkHandoff> handoff;
  {
    auto& shared = board();
    const std::lock_guard lock(shared.mutex);
    const auto it = shared.by_port.find(port);
    if (it != shared.by_port.end()) handoff = it->second.lock();
  }
  if (!handoff) return std::nullopt;
  const auto code = handoff->offer(state, std::move(link));
  if (!code) return std::nullopt;
  return "http://127.0.0.1:" + std::to_string(port) + std::string(kLinkPathPrefix) + *code;
}

}  // namespace varnik::ortak::yerel_giris
