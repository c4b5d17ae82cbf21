#include "editor/page_message.hpp"

#include <nlohmann/json.hpp>

#include <optional>

#include "editor/external_url.hpp"
#include "log/debug_log.hpp"
#include "ortak/yerel_giris/link_handoff.hpp"

namespace varnik::editor {
namespace {

using nlohmann::json;

constexpr std::string_view kOpenUrl = "open_url";
constexpr std::string_view kSignIn = "yerel_giris";
constexpr std::string_view kState = "durum";
// In the sign-in link the page opens, the fragment carries "giris=", the port, "." and the state.
constexpr std::string_view kSignInFragment = "#giris=";

std::optional<json> parse_object(std::string_view text) {
  // The false turns exceptions off: text that is not JSON gives a discarded value, which fails the
  // object test just as an array or a number does.
  json message = json::parse(text.begin(), text.end(), nullptr, false);
  if (!message.is_object()) return std::nullopt;
  return message;
}

// The pointer refers into the object, so it holds only until that member is changed or the object
// goes.
const std::string* string_member(const json& object, std::string_view name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::string hidden(std::size_t size) {
  return "[gizli, " + std::to_string(size) + " bayt]";
}

// `url` with the state value of a sign-in link shown only by its length.
std::string without_sign_in_state(const std::string& url) {
  const auto fragment = url.find(kSignInFragment);
  if (fragment == std::string::npos) return url;
  // The search starts after the marker, so dots in the host do not count. A fragment of
  // #giris=5000.abcdef comes out as #giris=5000.[gizli, 6 bayt].
  const auto dot = url.find('.', fragment + kSignInFragment.size());
  if (dot == std::string::npos) return url;
  return url.substr(0, dot + 1) + hidden(url.size() - dot - 1);
}

// The port of a sign-in, when "port" is a whole JSON number from 1024 to 65535.
std::optional<std::uint16_t> sign_in_port(const json& message) {
  const auto it = message.find("port");
  if (it == message.end() || !it->is_number_integer()) return std::nullopt;
  // A parsed negative number is not unsigned and is refused. The range is checked on the 64-bit
  // value, because narrowing first would turn 66560 into 1024.
  if (it->is_number_unsigned()) {
    const auto port = it->get<std::uint64_t>();
    if (port >= 1024 && port <= 65535) return static_cast<std::uint16_t>(port);
  }
  return std::nullopt;
}

struct SignInLink {
  std::uint16_t port = 0;
  std::string_view state;
};

// The port and state of a sign-in link ("#giris=", the port, "." and the state), when `url` is one.
// Whether or not that part parses, a URL with the fragment is a sign-in link.
std::optional<SignInLink> sign_in_link(std::string_view url) {
  const auto fragment = url.find(kSignInFragment);
  if (fragment == std::string_view::npos) return std::nullopt;
  auto rest = url.substr(fragment + kSignInFragment.size());
  const auto dot = rest.find('.');
  SignInLink link;
  const auto digits = rest.substr(0, dot);
  if (dot == std::string_view::npos || digits.empty() || digits.size() > 5) return link;
  unsigned value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return link;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return link;
  link.port = static_cast<std::uint16_t>(value);
  link.state = rest.substr(dot + 1);
  return link;
}

std::string dump(const json& message) {
  // With replace, invalid UTF-8 is substituted instead of raising an exception.
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string console_line(std::string_view text) {
  const std::string prefix = "[CONSOLE] ";
  auto message = parse_object(text);
  if (!message) return prefix + std::string(text);
  const std::string* type = string_member(*message, "type");
  if (type != nullptr && *type == kSignIn) {
    if (const std::string* state = string_member(*message, kState)) {
      (*message)[std::string(kState)] = hidden(state->size());
      return prefix + dump(*message);
    }
  }
  if (type != nullptr && *type == kOpenUrl) {
    if (const std::string* url = string_member(*message, "url")) {
      auto shown = without_sign_in_state(*url);
      // Only a changed address is written out again; other messages keep their raw text, which a
      // dump could respace and reorder by key.
      if (shown != *url) {
        (*message)["url"] = std::move(shown);
        return prefix + dump(*message);
      }
    }
  }
  return prefix + std::string(text);
}

PageActions system_page_actions() {
  return PageActions{
      [](std::string_view line) { log::debug_log().lib(line); },
      [](const std::string& url) { open_external_url(url); },
      [](std::string state, std::uint16_t port) {
        // The receiver's thread is detached and may outlive this instance: the module is never
        // unloaded (it is linked with -z nodelete), so its code stays in place.
        return ortak::yerel_giris::start_login_receiver(
            std::move(state), port, {}, {[](std::string_view line) { log::debug_log().lib(line); }, {}});
      },
      [](std::uint16_t port, std::string_view state, std::string link) {
        return ortak::yerel_giris::hand_over_link(port, state, std::move(link));
      },
  };
}

void handle_page_message(std::string_view text) {
  static const PageActions actions = system_page_actions();
  handle_page_message(text, actions);
}

void handle_page_message(std::string_view text, const PageActions& actions) {
  actions.log(console_line(text));
  const auto message = parse_object(text);
  if (!message) return;
  const std::string* type = string_member(*message, "type");
  if (type == nullptr) return;

  if (*type == kOpenUrl) {
    const std::string* url = string_member(*message, "url");
    if (url == nullptr) return;
    if (!is_allowed_external_url(*url)) {
      actions.log("open_url reddedildi: izin verilmeyen adres");
      return;
    }
    std::string address = *url;
    if (const auto link = sign_in_link(*url)) {
      std::optional<std::string> handed;
      if (link->port != 0 && actions.hand_over_link)
        handed = actions.hand_over_link(link->port, link->state, *url);
      if (!handed) {
        actions.log("open_url reddedildi: giris baglantisinin dinleyicisi yok");
        return;
      }
      address = std::move(*handed);
    }
    actions.log("Launching browser to open URL: " + without_sign_in_state(address));
    actions.open_url(address);
  } else if (*type == kSignIn) {
    const std::string* state = string_member(*message, kState);
    const auto port = sign_in_port(*message);
    if (!port) return;
    const auto started = actions.start_login_receiver(state != nullptr ? *state : std::string(), *port);
    if (started) {
      actions.log("yerel giris dinleyicisi: " + std::to_string(started.value()));
    } else {
      actions.log("yerel giris acilamadi: " + started.error().text);
    }
  }
}

}  // namespace varnik::editor
