#include "instance/session_store.hpp"

#include <sodium.h>

#include <array>
#include <system_error>

#include "common/json_limits.hpp"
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
  if (text.size() > kMaxSessionMessageBytes || !common::within_json_limits(text, kMaxDepth, kMaxValues))
    return {};
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  return value.is_object() ? value : nlohmann::json();
}

std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string random_hex(std::size_t bytes) {
  std::array<std::uint8_t, 16> raw{};
  if (bytes > raw.size() || !platform::fill_random(std::span(raw.data(), bytes))) return {};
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

std::optional<std::filesystem::path> SessionStore::secrets_file() const {
  std::optional<std::filesystem::path> folder = secrets_folder_;
  if (!folder) {
    if (const auto log_file = log::log_file_path()) folder = log_file->parent_path() / kSessionSecretsFolder;
  }
  if (!folder || !is_session_id(id_)) return std::nullopt;
  return *folder / (id_ + ".json");
}

// Written whole under a fresh name and moved over the old file, so that a crash leaves the old
// secrets or the new ones, never half of either.
void SessionStore::write_secrets() {
  const auto file = secrets_file();
  if (!file) return;  // kept in memory only
  std::string error;
  if (!platform::make_private_directories(file->parent_path(), error)) {
    log_line("Oturum sirlari yazilamadi: " + error);
    return;
  }
  const std::string suffix = random_hex(4);
  if (suffix.empty()) {
    log_line("Oturum sirlari yazilamadi: rastgele ad uretilemedi.");
    return;
  }
  std::filesystem::path fresh = *file;
  fresh += ".yeni-" + suffix;
  if (platform::create_private_file(fresh, dump(secrets_), error) != platform::PrivateFileResult::Created) {
    log_line("Oturum sirlari yazilamadi: " + (error.empty() ? fresh.string() + ": already there" : error));
    return;
  }
  std::error_code ec;
  std::filesystem::rename(fresh, *file, ec);
  if (ec) {
    std::filesystem::remove(fresh, ec);
    log_line("Oturum sirlari yazilamadi: " + ec.message());
  }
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
  nlohmann::json message{{kType, kSession}, {kSession, nullptr}};
  if (!public_.is_null()) message[kSession] = {{kPublic, public_}, {kSecrets, secrets_}};
  return {dump(message), version_.load(), source_};
}

std::string SessionStore::public_text() const {
  std::lock_guard guard(mutex_);
  return public_.is_null() ? std::string() : dump(public_);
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
  source_ = kNoSource;
  version_.fetch_add(1);
}

}  // namespace varnik::instance
