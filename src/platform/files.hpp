#pragma once
// File-system calls. Any thread except the audio thread; they block on the file system.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace varnik::platform {

// Creates `dir` and any missing parents. True when the directory exists afterwards. No exceptions;
// allocates.
bool make_directories(const std::filesystem::path& dir) noexcept;

// Opens `file` for appending (creating it if missing, owner-only on POSIX, sharing it with other
// writers and with deleters), writes `bytes` with a single append so that concurrent writers never
// interleave, and closes it. A link (symbolic link, reparse point) or anything but a plain file at
// `file` is refused, never written through, and so is a file with more than one link (a hard link
// planted at the path would get the bytes appended to someone else's file). True when every byte was written.
// No exceptions; does not allocate.
bool append_to_file(const std::filesystem::path& file, std::string_view bytes) noexcept;

// Creates `dir` and any missing parents for this user's eyes only: every folder it creates is
// owner-only (0700 on POSIX whatever the umask; on Windows the user's inherited access list), and
// `dir` itself must end up a real folder (not a link) owned by this user, which it makes owner-only
// when it was not. False with `error` saying why otherwise. No exceptions; allocates.
bool make_private_directories(const std::filesystem::path& dir, std::string& error) noexcept;

enum class PrivateFileResult { Created, AlreadyExists, Failed };

// Creates `file` readable and writable by its owner only and writes `bytes` into it; a file that is
// already there is left untouched (AlreadyExists). On failure `error` says why and no partial file
// is left behind. For secrets. No exceptions; allocates only for the error text.
PrivateFileResult create_private_file(const std::filesystem::path& file, std::string_view bytes,
                                      std::string& error) noexcept;

enum class PrivateFileRead { Read, Missing, Failed };

// Reads `file` into `contents` (at most `max_bytes` + 1 bytes, so that a caller tells a longer file
// from one of `max_bytes`) when it is a secret kept as it should be: a plain file, opened without
// following a link at the path and without waiting on a FIFO, that belongs to this user and that
// nobody else may read or write (POSIX; on Windows, not a link). Missing when nothing is there;
// Failed with `error` saying why otherwise. For secrets. No exceptions; allocates.
PrivateFileRead read_private_file(const std::filesystem::path& file, std::size_t max_bytes,
                                  std::string& contents, std::string& error) noexcept;

}  // namespace varnik::platform
