#include "varnik_relay/key_file.hpp"

#include <sodium.h>

#include <fstream>
#include <iterator>

#include "akis/wire/relay_id.hpp"
#include "platform/files.hpp"
#include "platform/random.hpp"

namespace varnik::relay_tool {
namespace {

constexpr std::size_t kKeyTextSize = 2 * relay::kRelayKeySize;
constexpr std::size_t kMaxKeyFileBytes = 4096;

common::Result<LoadedKey, std::string> read_key(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "cannot read the key file " + file.string();
  std::string text;
  text.resize(kMaxKeyFileBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  const auto bytes = text.size() <= kMaxKeyFileBytes ? akis::wire::decode_hex_text(text) : std::nullopt;
  if (!bytes || bytes->size() != relay::kRelayKeySize)
    return "the key file " + file.string() + " does not hold a relay key (64 hexadecimal digits)";
  LoadedKey loaded;
  std::copy(bytes->begin(), bytes->end(), loaded.key.begin());
  sodium_memzero(text.data(), text.size());
  return loaded;
}

}  // namespace

common::Result<LoadedKey, std::string> load_or_create_key(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) return read_key(file);
  if (file.has_parent_path() && !platform::make_directories(file.parent_path()))
    return "cannot make the folder of the key file " + file.string();
  LoadedKey fresh;
  if (!platform::fill_random(fresh.key)) return std::string("the system's random source failed");
  char text[kKeyTextSize + 1];
  sodium_bin2hex(text, sizeof text, fresh.key.data(), fresh.key.size());
  std::string contents(text, kKeyTextSize);
  contents += '\n';
  std::string error;
  const auto made = platform::create_private_file(file, contents, error);
  sodium_memzero(text, sizeof text);
  sodium_memzero(contents.data(), contents.size());
  if (made == platform::PrivateFileResult::AlreadyExists) return read_key(file);  // made meanwhile
  if (made == platform::PrivateFileResult::Failed)
    return "cannot create the key file " + file.string() + ": " + error;
  fresh.created = true;
  return fresh;
}

}  // namespace varnik::relay_tool
