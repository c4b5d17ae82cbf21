#pragma once
// One end of a connected byte stream between two processes of this machine (a socket pair), for
// the plug-in and its helper processes.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"

namespace varnik::platform {

class LocalStream {
 public:
  // A connected pair; neither end is inherited by started programs unless passed explicitly
  // (ChildProcessOptions::pass_descriptor). Any thread; allocates.
  static common::Result<std::pair<LocalStream, LocalStream>, std::string> pair();

  LocalStream(LocalStream&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LocalStream& operator=(LocalStream&& other) noexcept;
  LocalStream(const LocalStream&) = delete;
  LocalStream& operator=(const LocalStream&) = delete;
  ~LocalStream() { close(); }

  bool is_open() const noexcept { return fd_ >= 0; }
  // For run loops that watch descriptors; -1 once closed.
  int descriptor() const noexcept { return fd_; }

  // What has arrived, without waiting: the bytes read (0: nothing yet), or nothing when the other
  // end has closed or the stream failed. Owning thread; does not allocate.
  std::optional<std::size_t> read_now(std::span<char> into) noexcept;
  // Waits until something can be read (or the stream ended) or `timeout` passed; true when
  // readable. Owning thread; blocks.
  bool wait_readable(std::chrono::milliseconds timeout) noexcept;
  // Writes all of `bytes`, waiting for room; false when the stream failed. Owning thread; blocks.
  bool write_all(std::string_view bytes) noexcept;
  void close() noexcept;

 private:
  explicit LocalStream(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace varnik::platform
