#pragma once
// The instance's key pair as its secrets keep it: an owner-only file of its own beside the
// session's secrets ("<session id>.kimlik"), holding the secret key as text. It never goes into the
// project, to a page or to the log. Within one process a key pair serves one instance at a time:
// a second instance that reads the same file (a track the host duplicated) is refused it.

#include <filesystem>
#include <optional>
#include <string>

#include "sifre/identity.hpp"

namespace varnik::instance {

inline constexpr const char* kIdentityFileSuffix = ".kimlik";

// The key pair in `file`; none when it is missing or not one (`error` says why when it could not
// be read or was damaged, and stays empty when it is missing). Set-up threads; allocates; blocks on
// the file system.
std::optional<sifre::Identity> read_identity(const std::filesystem::path& file, std::string& error);

// Writes `identity` to `file` (owner-only; whole, under a fresh name moved over the old file).
// False with `error` when it could not. Set-up threads; allocates; blocks on the file system.
bool write_identity(const std::filesystem::path& file, const sifre::Identity& identity, std::string& error);

// Takes `key` for one instance of this process: false when another holds it. release_identity
// gives it back. Any thread; allocates.
bool claim_identity(const sifre::PublicKey& key);
void release_identity(const sifre::PublicKey& key);

}  // namespace varnik::instance
