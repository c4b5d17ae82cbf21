#include "platform/child_process.hpp"

// What is the same on every system; starting, watching and ending are in each system's folder.

namespace varnik::platform {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(std::exchange(other.id_, -1)),
      watch_(std::exchange(other.watch_, -1)),
      exit_code_(other.exit_code_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    end();
    id_ = std::exchange(other.id_, -1);
    watch_ = std::exchange(other.watch_, -1);
    exit_code_ = other.exit_code_;
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  end();
}

}  // namespace varnik::platform
