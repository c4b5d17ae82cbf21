/*
 * Loads the relay's key from its file, or makes one when there is none. The read comes first and
 * tells a missing file from a refused one, since only a missing file may lead to a new key. The
 * new key is written by a create that reports a file already there, in which case that file is
 * read instead.
 */
#include "varnik_relay/key_file.hpp"

#include <sodium.h>

#include "akis/wire/relay_id.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"

namespace varnik::relay_tool {
namespace {

constexpr std::size_t kKeyTextSize = 2 * relay::kRelayKeySize;
constexpr std::size_t kMaxKeyFileBytes = 4096;

// Missing leaves the error text untouched; only Error sets it.
enum class Found { Key, Missing, Error };

// The key in `file`, which must be a plain file of this user's that nobody else may read or write.
Found read_key(const std::filesystem::path& file, LoadedKey& loaded, std::string& error) {
  std::string text, why;
  switch (platform::read_private_file(file, kMaxKeyFileBytes, text, why)) {
    case platform::PrivateFileRead::Missing:
      return Found::Missing;
    case platform::PrivateFileRead::Failed:
      error = "the key file " + file.string() + " is refused: " + why;
      return Found::Error;
    case platform::PrivateFileRead::Read:
      break;
  }
  auto bytes = text.size() <= kMaxKeyFileBytes ? akis::wire::decode_hex_text(text) : std::nullopt;
  // The digits are wiped as soon as they are decoded, before the refusal below can return.
  sodium_memzero(text.data(), text.size());
  // The length is checked before the copy because the key has a fixed size.
  const bool key = bytes && bytes->size() == relay::kRelayKeySize;
  if (key) std::copy(bytes->begin(), bytes->end(), loaded.key.begin());
  if (bytes) sodium_memzero(bytes->data(), bytes->size());
  if (!key) {
    error = "the key file " + file.string() + " does not hold a relay key (64 hexadecimal digits)";
    return Found::Error;
  }
  return Found::Key;
}

}  // namespace

common::Result<LoadedKey, std::string> load_or_create_key(const std::filesystem::path& file) {
  LoadedKey loaded;
  std::string error;
  switch (read_key(file, loaded, error)) {
    case Found::Key:
      return loaded;
    case Found::Error:
      return error;
    case Found::Missing:
      break;
  }
  // A folder made for the key is its owner's alone, whatever the umask; one that is there already
  // is left as it is.
  std::error_code ec;
  if (file.has_parent_path() && !std::filesystem::exists(file.parent_path(), ec) &&
      !platform::make_private_directories(file.parent_path(), error))
    return "cannot make the folder of the key file " + file.string() + ": " + error;
  LoadedKey fresh;
  // Drawn before the file is created, so a failure here leaves no key file behind.
  if (!platform::fill_random(fresh.key)) return std::string("the system's random source failed");
  // sodium_bin2hex also writes a closing zero, hence the extra byte; the file gets the digits and
  // a line end instead.
  char text[kKeyTextSize + 1];
  sodium_bin2hex(text, sizeof text, fresh.key.data(), fresh.key.size());
  std::string contents(text, kKeyTextSize);
  contents += '\n';
  const auto made = platform::create_private_file(file, contents, error);
  sodium_memzero(text, sizeof text);
  sodium_memzero(contents.data(), contents.size());
  // Another run may create the file between the read and the create above. Its key is then used
  // and the fresh one dropped, so both runs share one key, and created stays false.
  if (made == platform::PrivateFileResult::AlreadyExists) {  // made meanwhile
    if (read_key(file, loaded, error) == Found::Key) return loaded;
    return error.empty() ? "the key file " + file.string() + " vanished as it was made" : error;
  }
  if (made == platform::PrivateFileResult::Failed)
    return "cannot create the key file " + file.string() + ": " + error;
  // Set only once the file is written, so callers announce a new key just when this call made it.
  fresh.created = true;
  return fresh;
}

}  // namespace varnik::relay_tool
