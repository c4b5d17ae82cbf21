#pragma once
// The page's session as its instance keeps it: a JSON object the page owns, with a public part
// ("acik": names, levels, metronome, relay address...) saved with the host's project, and a secret
// part ("gizli": tickets, codes, keys) that never goes into the project but into an owner-only
// file of this user, named by the session's id, beside the log.
//
// The instance gives every session an id of its own (16 lower-case hex digits, random), kept in
// the public part as "oturum_kimligi" whatever the page put there; a project read back finds its
// secrets by it. Every change counts up a version and remembers the page it came from, so that
// the control server hands it to the other pages only.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "sifre/identity.hpp"

namespace varnik::instance {

// A page's `oturum` message is refused beyond this size.
inline constexpr std::size_t kMaxSessionMessageBytes = 64 * 1024;
// The public part's key for the session id, and the id's length in hex digits.
inline constexpr const char* kSessionIdKey = "oturum_kimligi";
inline constexpr std::size_t kSessionIdTextSize = 16;
// The folder beside the log that keeps the secret parts.
inline constexpr const char* kSessionSecretsFolder = "oturumlar";
// The secrets file is written at most once in this time: changes that come faster are held back
// and only the last of them is written (a page can send changes many times a second).
inline constexpr std::chrono::milliseconds kSecretsWriteGap{250};

// Whether `text` is a session id: exactly 16 lower-case hex digits. Pure; any thread; no allocation.
bool is_session_id(std::string_view text) noexcept;

class SessionStore {
 public:
  // Changes that come from no page (a project read back) have this source.
  static constexpr std::uint64_t kNoSource = 0;

  // `secrets_folder`: where the secret parts are written; none: the log folder's
  // kSessionSecretsFolder when there is a log file, else they are kept in memory only. Any thread;
  // allocates.
  explicit SessionStore(std::optional<std::filesystem::path> secrets_folder = std::nullopt);
  // Writes a change still held back, ends the writer and gives back the key pair this instance
  // held. The thread that lets go of the store last; blocks on the file system.
  ~SessionStore();
  SessionStore(const SessionStore&) = delete;
  SessionStore& operator=(const SessionStore&) = delete;

  // The instance's key pair: the one a restored session brought back, else a fresh one (`fresh`),
  // kept beside the secrets at once, page or no page (the session gets its id then, and the
  // project saved from now on names it). A second instance of this process that restored the same
  // session gets a fresh pair and a session id of its own, with a copy of the secrets. Set-up and
  // control threads; allocates; blocks on the file system. The secret key goes nowhere else.
  struct IdentityState {
    sifre::Identity identity;
    bool fresh = true;
  };
  std::optional<IdentityState> identity();

  // Takes a page's session (the `oturum` member of its message): an object whose "acik" and
  // "gizli" are objects. The secret part goes to its file when it changed, by a writer thread of
  // the store's own, at most once per kSecretsWriteGap and only when the file's text would change;
  // the same session again changes nothing (no new version). Error text when refused (nothing
  // kept). Control-server threads; allocates; never waits for the file system.
  std::optional<std::string> take(const nlohmann::json& session, std::uint64_t source);

  // Writes a change still held back now and returns once the file holds the secrets as they are.
  // Any thread but the audio thread; blocks on the file system.
  void flush();

  // The message that gives the session to a page, `{"type":"oturum","oturum":{...}}` (null before
  // any), with the version it shows. Any thread but the audio thread; allocates.
  struct Snapshot {
    std::string message;
    std::uint64_t version = 0;
    std::uint64_t source = kNoSource;
  };
  Snapshot snapshot() const;
  // Counts up at every change. Any thread; never blocks or allocates.
  std::uint64_t version() const noexcept { return version_.load(); }

  // The public part as compact JSON, with the session id; empty when there is no session yet.
  // Set-up threads; allocates.
  std::string public_text() const;
  // A project's public part read back: the secrets are read from this user's file of its id (none
  // when it is missing, unreadable or not ours: the page then asks for them again). A text that is
  // not an object with a valid id is ignored (one log line). Set-up threads; allocates; blocks on
  // the file system.
  void restore(std::string_view public_text);

 private:
  std::optional<std::filesystem::path> secrets_file() const;
  // Hands the secrets as they are now to the writer. Under mutex_.
  void write_secrets();
  // Under mutex_: a fresh key pair, claimed and written (and with it a session id when none was).
  bool make_identity();
  void drop_identity();
  void load_identity();
  void writer_loop();

  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> secrets_folder_;  // as given
  nlohmann::json public_;                                // null before any session
  nlohmann::json secrets_ = nlohmann::json::object();
  std::string id_;                         // empty until the first session
  std::atomic<std::uint64_t> version_{0};  // written under mutex_
  std::uint64_t source_ = kNoSource;
  std::optional<sifre::Identity> identity_;  // claimed in this process while held
  bool identity_fresh_ = true;

  // The writer's side, under mutex_ as well.
  std::condition_variable writer_wake_;                // a change, a flush or the end
  std::condition_variable written_;                    // a write is done
  std::optional<std::filesystem::path> pending_file_;  // a change not written yet, and its file
  std::string pending_text_;
  std::filesystem::path written_file_;  // what the writer last wrote, and where
  std::string written_text_;
  std::chrono::steady_clock::time_point next_write_{};  // no write before this
  bool writing_ = false;
  bool flush_now_ = false;
  bool stopping_ = false;
  std::thread writer_;  // started with the first change
};

}  // namespace varnik::instance
