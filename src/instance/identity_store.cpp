#include "instance/identity_store.hpp"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/files.hpp"
#include "platform/random.hpp"
#include "sifre/key_text.hpp"

namespace varnik::instance {
namespace {

// The file holds the secret key in the text form of keys, and nothing else.
constexpr std::size_t kMaxIdentityFileBytes = 256;

std::mutex claims_mutex;
std::set<sifre::PublicKey>& claims() {
  static std::set<sifre::PublicKey> keys;
  return keys;
}

}  // namespace

std::optional<sifre::Identity> read_identity(const std::filesystem::path& file, std::string& error) {
  std::string text;
  switch (platform::read_private_file(file, kMaxIdentityFileBytes, text, error)) {
    case platform::PrivateFileRead::Missing:
      error.clear();
      return std::nullopt;
    case platform::PrivateFileRead::Failed:
      return std::nullopt;
    case platform::PrivateFileRead::Read:
      break;
  }
  const std::optional<sifre::Key> secret = sifre::key_from_text(text);
  sodium_memzero(text.data(), text.size());
  if (!secret) {
    error = file.filename().string() + " bozuk";
    return std::nullopt;
  }
  sifre::SecretKey key{};
  std::copy(secret->begin(), secret->end(), key.begin());
  return sifre::identity_from_secret(key);
}

bool write_identity(const std::filesystem::path& file, const sifre::Identity& identity, std::string& error) {
  if (!platform::make_private_directories(file.parent_path(), error)) return false;
  std::array<std::uint8_t, 4> suffix{};
  if (!platform::fill_random(suffix)) {
    error = "rastgele ad uretilemedi";
    return false;
  }
  std::filesystem::path fresh = file;
  fresh += ".yeni-" + std::to_string(suffix[0]) + std::to_string(suffix[1]) + std::to_string(suffix[2]) +
           std::to_string(suffix[3]);
  sifre::Key secret{};
  std::copy(identity.secret_key.begin(), identity.secret_key.end(), secret.begin());
  std::string text = sifre::key_to_text(secret);
  sodium_memzero(secret.data(), secret.size());
  const auto created = platform::create_private_file(fresh, text, error);
  sodium_memzero(text.data(), text.size());
  if (created != platform::PrivateFileResult::Created) {
    if (error.empty()) error = fresh.string() + ": already there";
    return false;
  }
  std::error_code ec;
  std::filesystem::rename(fresh, file, ec);
  if (ec) {
    std::filesystem::remove(fresh, ec);
    error = ec.message();
    return false;
  }
  return true;
}

bool claim_identity(const sifre::PublicKey& key) {
  std::lock_guard guard(claims_mutex);
  return claims().insert(key).second;
}

void release_identity(const sifre::PublicKey& key) {
  std::lock_guard guard(claims_mutex);
  claims().erase(key);
}

}  // namespace varnik::instance
