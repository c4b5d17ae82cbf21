#pragma once
// The loopback control server through which an instance's page steers it.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "instance/control_handles.hpp"
#include "instance/control_port.hpp"

namespace varnik::ws_streamer {

// A running control server: a thread of its own driving one worker per core, the listener on
// 127.0.0.1 and the sessions of the connected pages. It ends when its handle is stopped or
// destroyed (the instance goes away) or when an accept fails; either way its sessions and listener
// close, it lets go of the instance's cells, the published port goes back to 0 and one line is
// logged.
class ControlServer {
 public:
  struct Runtime;

  ControlServer(std::shared_ptr<Runtime> runtime, std::thread thread, std::uint16_t port,
                std::string token) noexcept;
  ~ControlServer();  // stop()
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // The port it listens on (0 when it could not be read). Any thread; never allocates.
  std::uint16_t port() const noexcept { return port_; }
  // The access token a handshake must carry ("/?t=" and the token). Any thread; never allocates.
  const std::string& token() const noexcept { return token_; }

  // Closes every session and the listener and waits for the server's threads to end. Any thread
  // but the server's own; idempotent; allocates (the log line).
  void stop();

  // For tests: the next connection the server accepts counts as an accept failed with this errno
  // value. Any thread.
  void fail_next_accept_for_tests(int error_number) noexcept;

 private:
  std::shared_ptr<Runtime> runtime_;
  std::thread thread_;
  std::uint16_t port_;
  std::string token_;
};

// Starts an instance's control server on 127.0.0.1 with a fresh access token, writes the connection
// file next to the log (removed again when the server ends) and publishes its port in `port`
// (which stays 0 when none runs). Returns the server, or none when it could not start. Set-up
// thread; allocates.
std::unique_ptr<ControlServer> start_control_server(
    const instance::ControlHandles& handles,
    std::shared_ptr<instance::ControlPort> port = instance::make_control_port());

}  // namespace varnik::ws_streamer
