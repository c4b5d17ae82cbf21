#include "editor/win32/browser_page.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "editor/assets/web_bundle.hpp"
#include "editor/external_url.hpp"
#include "editor/page_server/page_server.hpp"
#include "log/debug_log.hpp"

namespace varnik::editor::win32 {
namespace {

// What the instance's editor slot keeps: the running page server. Going away (with the instance)
// stops it and clears the port the control server accepts.
class KeptPageServer final : public instance::KeptEditor {
 public:
  KeptPageServer(std::unique_ptr<page_server::PageServer> server,
                 std::shared_ptr<std::atomic<std::uint16_t>> port_cell)
      : server_(std::move(server)), port_cell_(std::move(port_cell)) {
    if (port_cell_) port_cell_->store(server_->port());
  }
  KeptPageServer(const KeptPageServer&) = delete;
  KeptPageServer& operator=(const KeptPageServer&) = delete;
  ~KeptPageServer() override {
    if (port_cell_) port_cell_->store(0);
    server_.reset();
    log::debug_log().lib("Sayfa sunucusu durduruldu (eklenti ornegi kapandi).");
  }

  std::string page_address() const { return server_->page_address(); }

 private:
  std::unique_ptr<page_server::PageServer> server_;
  std::shared_ptr<std::atomic<std::uint16_t>> port_cell_;
};

// The address of the instance's running page server, if one runs. Call with the slot's lock held.
std::optional<std::string> running_page_address(const instance::EditorSlot& slot) {
  const auto* kept = dynamic_cast<const KeptPageServer*>(slot.editor.get());
  if (kept == nullptr) return std::nullopt;
  return kept->page_address();
}

}  // namespace

PageOpening open_page_in_browser(const EditorRefs& refs) {
  using Outcome = PageOpening::Outcome;
  std::optional<std::string> address;
  {
    std::lock_guard lock(refs.editor_slot->lock);
    address = running_page_address(*refs.editor_slot);
  }
  if (!address) {
    // Built outside the slot's lock, which is held only to check and store.
    auto started =
        page_server::PageServer::start(assets::web_bundle(), refs.control_port->load(),
                                       refs.control_token ? refs.control_token->get() : std::string());
    if (!started.ok()) {
      log::debug_log().lib("Sayfa sunucusu baslatilamadi: " + started.error());
      return {Outcome::ServerFailed, {}, started.error()};
    }
    auto server = std::move(started).value();
    std::lock_guard lock(refs.editor_slot->lock);
    address = running_page_address(*refs.editor_slot);  // another open may have stored one meanwhile
    if (!address) {
      address = server->page_address();
      log::debug_log().lib("Sayfa sunucusu basladi: " + *address);
      refs.editor_slot->editor = std::make_unique<KeptPageServer>(std::move(server), refs.page_server_port);
    }
  }
  if (auto failed = open_external_url(*address)) {
    log::debug_log().lib("UYARI: tarayici baslatilamadi (" + *failed +
                         "); sayfanin adresi panelde: " + *address);
    return {Outcome::BrowserFailed, std::move(*address), std::move(*failed)};
  }
  log::debug_log().lib("Sayfa icin tarayici baslatildi: " + *address);
  return {Outcome::BrowserStarted, std::move(*address), {}};
}

}  // namespace varnik::editor::win32
