/*
 * Decides by plain text comparison, with no URL parsing, whether an address may go to the browser.
 * Checking and opening are separate calls: open_external_url passes on whatever it gets, so the
 * check has to come first.
 */
#include "editor/external_url.hpp"

#include "editor/service_host.hpp"
#include "platform/web_address.hpp"

namespace varnik::editor {
namespace {

constexpr std::string_view kAllowedMarks = "-._~:/?#[]@!$'()*+,;=";

bool allowed_char(char c) noexcept {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const bool digit = c >= '0' && c <= '9';
  return letter || digit || kAllowedMarks.find(c) != std::string_view::npos;
}

bool starts_with_origin(std::string_view url, std::string_view prefix, std::string_view host) noexcept {
  if (!url.starts_with(prefix)) return false;
  url.remove_prefix(prefix.size());
  // For host "h.example", a rest of "h.example.net/" fails here, and so does a bare "h.example"
  // with no slash.
  return url.starts_with(host) && url.substr(host.size()).starts_with('/');
}

}  // namespace

bool is_allowed_external_url_for(std::string_view url, std::string_view host) noexcept {
  if (host.empty()) return false;
  if (!starts_with_origin(url, "https://", host) && !starts_with_origin(url, "https://www.", host))
    return false;
  if (url.size() > kMaxExternalUrlSize) return false;
  for (const char c : url) {
    if (!allowed_char(c)) return false;
  }
  return true;
}

bool is_allowed_external_url(std::string_view url) noexcept {
  return is_allowed_external_url_for(url, kServiceWebHost);
}

std::optional<std::string> open_external_url(const std::string& url) {
  return platform::open_web_address(url);
}

}  // namespace varnik::editor
