#pragma once
// The relay's secret key on disk: 64 hexadecimal digits and a line end, in a file only its owner can
// read. A missing file is created with a fresh random key (and its folder, owner-only); an existing
// one is never overwritten, and is refused unless it is a plain file of this user's that nobody else
// may read or write (whoever could plant or read it could mint tickets).

#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "relay/relay_key.hpp"

namespace varnik::relay_tool {

struct LoadedKey {
  relay::RelayKey key{};
  bool created = false;  // this call made the file
};

// Reads the key at `file` (never through a link, never waiting on a FIFO), or creates the file (and
// its folder) with a new key when it is missing. An error is one line naming the file and why. Main
// thread; allocates; blocks on the file system.
common::Result<LoadedKey, std::string> load_or_create_key(const std::filesystem::path& file);

}  // namespace varnik::relay_tool
