#pragma once
// The editor's page served over loopback HTTP, for a browser to show where no web view can host it:
// 127.0.0.1 on a port of the system's choosing, the asset bundle read-only, with index.html carrying
// the initialization script's globals for the instance (its control server's access token among
// them). Everything is served only under a random path prefix, so that no other local program can
// fetch the page and its token; only GET and HEAD, only under a loopback Host with the server's own
// port (which a page reaching us through DNS rebinding cannot send), and never inside a frame.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "editor/assets/asset_bundle.hpp"

namespace varnik::editor::page_server {

// A request line and headers may take this many bytes, a body (which no answer uses) this many.
inline constexpr std::size_t kMaxRequestHeaderBytes = 8192;
inline constexpr std::size_t kMaxRequestBodyBytes = 4096;
// A request must come whole within platform::kHeadDeadline, and only a few connections wait for
// theirs at once (platform::WaitingHeads): the longest waiting is closed for a newcomer.
// The path prefix: this many random bytes as base64url text without padding (22 characters).
inline constexpr std::size_t kPrefixBytes = 16;
inline constexpr std::size_t kPrefixTextSize = 22;

// index.html with `script` in a script element at the start of its head (at the very start when it
// has no "<head>"). Pure; any thread; allocates.
std::string inject_script(std::string_view html, std::string_view script);

class PageServer {
 public:
  // Listens on 127.0.0.1 (ephemeral port) and serves `bundle`, which must outlive the server, on a
  // thread of its own; index.html gets initialization_script(control_port, control_token). The
  // error text when it cannot listen. Editor thread; allocates; starts a thread.
  static common::Result<std::unique_ptr<PageServer>, std::string> start(const assets::AssetBundle& bundle,
                                                                        std::uint16_t control_port,
                                                                        std::string_view control_token);

  // Closes the listener and every connection and joins the thread. Editor thread.
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // The listening port, the page's address ("http://127.0.0.1:PORT/PREFIX/") and origin
  // ("http://127.0.0.1:PORT"). Any thread; the texts allocate.
  std::uint16_t port() const noexcept;
  std::string page_address() const;
  std::string origin() const;

  struct State;

 private:
  explicit PageServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace varnik::editor::page_server
