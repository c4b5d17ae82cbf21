#include "platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace varnik::platform {

bool append_to_file(const std::filesystem::path& file, std::string_view bytes) noexcept {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool complete = true;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      complete = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  return complete;
}

}  // namespace varnik::platform
