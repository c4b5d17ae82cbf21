#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace varnik::platform {

namespace {

bool write_all(int fd, std::string_view bytes) noexcept {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool append_to_file(const std::filesystem::path& file, std::string_view bytes) noexcept {
  // O_NOFOLLOW: a link planted at the path fails the open. O_NONBLOCK: a FIFO there cannot make
  // the open wait for a reader; it is then refused as not a plain file.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                        S_IRUSR | S_IWUSR);
  if (fd < 0) return false;
  struct stat st {};
  // A second name for the file may be a hard link someone planted to another user's file.
  const bool complete =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && write_all(fd, bytes);
  ::close(fd);
  return complete;
}

bool make_private_directories(const std::filesystem::path& dir, std::string& error) noexcept {
  try {
    std::filesystem::path so_far;
    for (const auto& part : dir) {
      if (part.empty()) continue;  // a trailing separator
      so_far /= part;
      if (::mkdir(so_far.c_str(), S_IRWXU) == 0) {
        // A umask may take bits from the owner too; a folder made here is 0700 whatever it says.
        if (::chmod(so_far.c_str(), S_IRWXU) != 0) {
          error = so_far.string() + ": " + std::system_category().message(errno);
          return false;
        }
      } else if (errno != EEXIST) {
        error = so_far.string() + ": " + std::system_category().message(errno);
        return false;
      }
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
      error = dir.string() + ": " + std::system_category().message(errno);
      return false;
    }
    if (!S_ISDIR(st.st_mode)) {
      error = dir.string() + ": not a folder";
      return false;
    }
    if (st.st_uid != ::geteuid()) {
      error = dir.string() + ": belongs to another user";
      return false;
    }
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::chmod(dir.c_str(), S_IRWXU) != 0) {
      error = dir.string() + ": " + std::system_category().message(errno);
      return false;
    }
    return true;
  } catch (...) {  // path or text allocation
    return false;
  }
}

PrivateFileResult create_private_file(const std::filesystem::path& file, std::string_view bytes,
                                      std::string& error) noexcept {
  try {
    // O_EXCL: never follows a link planted at the path and never overwrites; 0600 from the start,
    // whatever the umask allows beyond it.
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) {
      if (errno == EEXIST) return PrivateFileResult::AlreadyExists;
      error = std::system_category().message(errno);
      return PrivateFileResult::Failed;
    }
    const bool complete = write_all(fd, bytes) && ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    if (complete) return PrivateFileResult::Created;
    ::unlink(file.c_str());
    error = std::system_category().message(saved);
  } catch (...) {
    // Only the error text can fail to allocate.
  }
  return PrivateFileResult::Failed;
}

PrivateFileRead read_private_file(const std::filesystem::path& file, std::size_t max_bytes,
                                  std::string& contents, std::string& error) noexcept {
  try {
    // O_NOFOLLOW: a link planted at the path fails the open. O_NONBLOCK: a FIFO there cannot make
    // the open wait for a writer; it is then refused as not a plain file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
      if (errno == ENOENT) return PrivateFileRead::Missing;
      error = errno == ELOOP ? std::string("a symbolic link, not the file itself")
                             : std::system_category().message(errno);
      return PrivateFileRead::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      error = std::system_category().message(errno);
    } else if (!S_ISREG(st.st_mode)) {
      error = "not a regular file";
    } else if (st.st_uid != ::geteuid()) {
      error = "belongs to another user";
    } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
      error = "others may read or write it (its owner alone should: chmod 600)";
    } else {
      contents.assign(max_bytes + 1, '\0');
      std::size_t got = 0;
      while (got < contents.size()) {
        const ssize_t n = ::read(fd, contents.data() + got, contents.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          error = std::system_category().message(errno);
          break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
      }
      contents.resize(got);
    }
    ::close(fd);
    return error.empty() ? PrivateFileRead::Read : PrivateFileRead::Failed;
  } catch (...) {  // the contents or the error text
    return PrivateFileRead::Failed;
  }
}

}  // namespace varnik::platform
