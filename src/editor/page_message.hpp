#pragma once
// The plug-in's side of the editor page's message channel: every text the page posts is logged,
// and two kinds of message act: "open_url" opens an allowed address in the browser, "yerel_giris"
// starts a loopback sign-in receiver. A sign-in link is never given to the browser as it is (its
// state value would be on the opener's command line): the browser gets the receiver's one-time
// address that redirects to it. Nothing is sent back; the handler touches no instance state.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "ortak/yerel_giris/login_receiver.hpp"

namespace varnik::editor {

// What a page message may do, so that a test or a fuzzer can switch the outside effects off.
struct PageActions {
  std::function<void(std::string_view)> log;  // one `LIB` line
  std::function<void(const std::string&)> open_url;
  std::function<common::Result<std::uint16_t, ortak::yerel_giris::StartError>(std::string, std::uint16_t)>
      start_login_receiver;
  // Gives a sign-in link (port, state, link) to its receiver and returns the address to open
  // instead; nothing when no receiver of that port and state runs.
  std::function<std::optional<std::string>(std::uint16_t, std::string_view, std::string)> hand_over_link;
};

// The real ones: the diagnostic log, the system's browser, a receiver on its own thread. Any
// thread; allocates.
PageActions system_page_actions();

// Handles one text posted by the page, with the system's actions. Editor thread, one message at a
// time; blocks on the log, the process start and the receiver's bind; allocates.
void handle_page_message(std::string_view text);
void handle_page_message(std::string_view text, const PageActions& actions);

// The "[CONSOLE] " line for `text`: the raw text, except that a sign-in state value is shown only
// by its length. Pure; any thread; allocates.
std::string console_line(std::string_view text);

}  // namespace varnik::editor
