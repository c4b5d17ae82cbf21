#include "instance/session_store.hpp"

#include <sodium.h>

#include <array>
#include <system_error>

#include "common/json_limits.hpp"
#include "instance/identity_store.hpp"
#include "log/debug_log.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"

namespace varnik::instance {
namespace {

constexpr const char* kType = "type";
constexpr const char* kSession = "oturum";
constexpr const char* kPublic = "acik";
constexpr const char* kSecrets = "gizli";
// Sessions are small objects; these bound what a project or a file may make us parse and write out.
constexpr std::size_t kMaxDepth = 32;
constexpr std::size_t kMaxValues = 8192;

// An object parsed from text within the size and shape bounds; null otherwise.
nlohmann::json parse_bounded(std::string_view text) {
  // Checked before parsing, so an oversized text never becomes a tree; the empty braces give a
  // null value.
  if (text.size() > kMaxSessionMessageBytes || !common::within_json_limits(text, kMaxDepth, kMaxValues))
    return {};
  // With exceptions off, malformed text yields a discarded value, which is no object and so
  // becomes null below.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  return value.is_object() ? value : nlohmann::json();
}

std::string dump(const nlohmann::json& value) {
  // Invalid UTF-8 in a string becomes a replacement character; the default handler would throw
  // here.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Gives two digits per byte, for at most 16 bytes, or an empty text when the request is larger or
// no random bytes were obtained.
std::string random_hex(std::size_t bytes) {
  std::array<std::uint8_t, 16> raw{};
  if (bytes > raw.size() || !platform::fill_random(std::span(raw.data(), bytes))) return {};
  // sodium_bin2hex also writes a terminating zero, so 4 bytes need room for 9 characters.
  std::string text(2 * bytes + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), raw.data(), bytes);
  text.pop_back();  // the terminating zero
  return text;
}

void log_line(const std::string& line) {
  log::debug_log().ws(line);
}

}  // namespace

bool is_session_id(std::string_view text) noexcept {
  if (text.size() != kSessionIdTextSize) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

SessionStore::SessionStore(std::optional<std::filesystem::path> secrets_folder)
    : secrets_folder_(std::move(secrets_folder)) {}

std::optional<SessionStore::IdentityState> SessionStore::identity() {
  std::lock_guard guard(mutex_);
  if (!identity_ && !make_identity()) return std::nullopt;
  return IdentityState{*identity_, identity_fresh_};
}

void SessionStore::drop_identity() {
  if (identity_) release_identity(identity_->public_key);
  if (identity_) sodium_memzero(identity_->secret_key.data(), identity_->secret_key.size());
  identity_.reset();
}

bool SessionStore::make_identity() {
  drop_identity();
  std::optional<sifre::Identity> fresh = sifre::make_identity();
  if (!fresh || !claim_identity(fresh->public_key)) return false;
  identity_ = fresh;
  identity_fresh_ = true;
  if (id_.empty()) id_ = random_hex(kSessionIdTextSize / 2);
  if (const auto file = secrets_file()) {
    std::filesystem::path path = *file;
    path.replace_extension(kIdentityFileSuffix);
    std::string error;
    if (!write_identity(path, *identity_, error)) log_line("Kimlik anahtari yazilamadi: " + error);
  }
  return true;
}

// The key pair of the session id_ names, when this process holds it for nobody else; a fresh one
// otherwise. A session that another instance holds is copied under an id of its own first.
void SessionStore::load_identity() {
  const auto file = secrets_file();
  std::optional<sifre::Identity> saved;
  if (file) {
    std::filesystem::path path = *file;
    path.replace_extension(kIdentityFileSuffix);
    std::string error;
    saved = read_identity(path, error);
    if (!error.empty()) log_line("Kimlik anahtari okunamadi: " + error);
  }
  if (saved && identity_ && saved->public_key == identity_->public_key) {
    identity_fresh_ = false;
    return;
  }
  drop_identity();
  if (saved && claim_identity(saved->public_key)) {
    identity_ = saved;
    identity_fresh_ = false;
    return;
  }
  if (saved) {
    // Another instance of this process is this session's musician: this one becomes another.
    id_ = random_hex(kSessionIdTextSize / 2);
    public_[kSessionIdKey] = id_;
    write_secrets();
    log_line("Oturum baska bir ornekte acik; bu ornege yeni kimlik verildi.");
  }
  make_identity();
}

// Callers hold mutex_, because id_ is read here. No file is named before the session has an id.
std::optional<std::filesystem::path> SessionStore::secrets_file() const {
  std::optional<std::filesystem::path> folder = secrets_folder_;
  if (!folder) {
    if (const auto log_file = log::log_file_path()) folder = log_file->parent_path() / kSessionSecretsFolder;
  }
  // Only hex digits reach the file name, so the id cannot bring in a path separator.
  if (!folder || !is_session_id(id_)) return std::nullopt;
  return *folder / (id_ + ".json");
}

namespace {

// Written whole under a fresh name and moved over the old file, so that a crash leaves the old
// secrets or the new ones, never half of either. True when the file holds `text`.
bool write_secrets_file(const std::filesystem::path& file, const std::string& text) {
  std::string error;
  if (!platform::make_private_directories(file.parent_path(), error)) {
    log_line("Oturum sirlari yazilamadi: " + error);
    return false;
  }
  const std::string suffix = random_hex(4);
  if (suffix.empty()) {
    log_line("Oturum sirlari yazilamadi: rastgele ad uretilemedi.");
    return false;
  }
  std::filesystem::path fresh = file;
  fresh += ".yeni-" + suffix;
  if (platform::create_private_file(fresh, text, error) != platform::PrivateFileResult::Created) {
    log_line("Oturum sirlari yazilamadi: " + (error.empty() ? fresh.string() + ": already there" : error));
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(fresh, file, ec);
  if (ec) {
    std::filesystem::remove(fresh, ec);
    log_line("Oturum sirlari yazilamadi: " + ec.message());
    return false;
  }
  return true;
}

}  // namespace

SessionStore::~SessionStore() {
  {
    const std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  writer_wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  drop_identity();
}

void SessionStore::write_secrets() {
  const auto file = secrets_file();
  if (!file) return;  // kept in memory only
  pending_file_ = *file;
  pending_text_ = dump(secrets_);
  if (!writer_.joinable() && !stopping_) {
    try {
      writer_ = std::thread([this] { writer_loop(); });
    } catch (const std::system_error&) {
      // No thread to spare: written here and now, as it comes.
      if (write_secrets_file(*pending_file_, pending_text_)) {
        written_file_ = *pending_file_;
        written_text_ = pending_text_;
      }
      pending_file_.reset();
      return;
    }
  }
  writer_wake_.notify_all();
}

void SessionStore::writer_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    writer_wake_.wait(lock, [&] { return stopping_ || pending_file_.has_value(); });
    if (!pending_file_) return;  // the end, with nothing held back
    // Changes that come meanwhile replace the pending text: only the last is written.
    writer_wake_.wait_until(lock, next_write_, [&] { return stopping_ || flush_now_; });
    const std::filesystem::path file = std::move(*pending_file_);
    std::string text = std::move(pending_text_);
    pending_file_.reset();
    const bool unchanged = file == written_file_ && text == written_text_;
    if (!unchanged) {
      writing_ = true;
      lock.unlock();
      const bool written = write_secrets_file(file, text);
      lock.lock();
      writing_ = false;
      if (written) {
        written_file_ = file;
        written_text_ = std::move(text);
      }
      next_write_ = std::chrono::steady_clock::now() + kSecretsWriteGap;
    }
    if (!pending_file_) flush_now_ = false;
    written_.notify_all();
  }
}

void SessionStore::flush() {
  std::unique_lock lock(mutex_);
  if (!pending_file_ && !writing_) return;
  flush_now_ = true;
  writer_wake_.notify_all();
  written_.wait(lock, [&] { return !pending_file_ && !writing_; });
}

std::optional<std::string> SessionStore::take(const nlohmann::json& session, std::uint64_t source) {
  if (!session.is_object()) return "oturum bir nesne degil";
  const auto public_part = session.find(kPublic);
  const auto secret_part = session.find(kSecrets);
  if (public_part == session.end() || !public_part->is_object()) return "oturumun \"acik\" nesnesi yok";
  if (secret_part == session.end() || !secret_part->is_object()) return "oturumun \"gizli\" nesnesi yok";

  std::lock_guard guard(mutex_);
  if (id_.empty()) {
    id_ = random_hex(kSessionIdTextSize / 2);
    if (id_.empty()) return "oturum kimligi uretilemedi";
  }
  nlohmann::json taken = *public_part;
  taken[kSessionIdKey] = id_;
  // The same session again is no change: no version, so nobody is told of it.
  if (taken == public_ && *secret_part == secrets_) return std::nullopt;
  public_ = std::move(taken);
  if (*secret_part != secrets_) {
    secrets_ = *secret_part;
    write_secrets();
  }
  source_ = source;
  version_.fetch_add(1);
  return std::nullopt;
}

SessionStore::Snapshot SessionStore::snapshot() const {
  std::lock_guard guard(mutex_);
  // Each inner pair starts with a string, so the JSON library builds an object here, not an array.
  nlohmann::json message{{kType, kSession}, {kSession, nullptr}};
  if (!public_.is_null()) message[kSession] = {{kPublic, public_}, {kSecrets, secrets_}};
  return {dump(message), version_.load(), source_};
}

std::string SessionStore::public_text() const {
  std::lock_guard guard(mutex_);
  // Before any page's session, the id alone names the key pair kept for it.
  if (public_.is_null()) return id_.empty() ? std::string() : dump(nlohmann::json{{kSessionIdKey, id_}});
  return dump(public_);
}

void SessionStore::restore(std::string_view public_text) {
  nlohmann::json value = parse_bounded(public_text);
  const auto id = value.is_object() ? value.find(kSessionIdKey) : value.end();
  if (!value.is_object() || id == value.end() || !id->is_string() ||
      !is_session_id(id->get_ref<const std::string&>())) {
    log_line("Projedeki oturum okunamadi (" + std::to_string(public_text.size()) + " bayt); yok sayildi.");
    return;
  }
  std::lock_guard guard(mutex_);
  // A pair made for this instance before its project was read back names no session any more.
  std::optional<std::filesystem::path> unused_identity;
  if (identity_ && identity_fresh_) unused_identity = secrets_file();
  id_ = id->get<std::string>();
  public_ = std::move(value);
  secrets_ = nlohmann::json::object();
  if (const auto file = secrets_file()) {
    std::string text;
    std::string error;
    switch (platform::read_private_file(*file, kMaxSessionMessageBytes, text, error)) {
      case platform::PrivateFileRead::Read: {
        nlohmann::json secrets = parse_bounded(text);
        if (secrets.is_object()) {
          secrets_ = std::move(secrets);
        } else {
          log_line("Oturum sirlari okunamadi: " + file->filename().string() + " bozuk.");
        }
        break;
      }
      case platform::PrivateFileRead::Missing:
        break;  // another user's or another computer's project: the page asks again
      case platform::PrivateFileRead::Failed:
        log_line("Oturum sirlari okunamadi: " + error);
        break;
    }
  }
  load_identity();
  if (unused_identity && unused_identity != secrets_file()) {
    std::error_code ec;
    std::filesystem::remove(unused_identity->replace_extension(kIdentityFileSuffix), ec);
  }
  source_ = kNoSource;
  version_.fetch_add(1);
}

}  // namespace varnik::instance
