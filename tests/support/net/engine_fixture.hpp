#pragma once
// Engines on loopback for tests: no STUN servers, no LAN probe, a log that tests can read, and an
// audio thread stand-in that runs an endpoint's block process at the host's pace.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "akis/ag/stream_engine.hpp"
#include "log/debug_log.hpp"
#include "sifre/identity.hpp"

namespace varnik::test {

// Collects log lines; thread-safe.
class LogCapture {
 public:
  log::Sink sink();
  std::vector<std::string> lines() const;
  std::size_t count_containing(const std::string& text) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct TestEngine {
  LogCapture log;
  std::shared_ptr<akis::ag::StreamEngine> engine;

  // No probes; `clock` defaults to the real one (pass warp_clock for time-rule tests); `hook` is the
  // engine's test hook.
  explicit TestEngine(akis::ag::EngineClock clock = nullptr, akis::ag::EngineHook hook = {});
  platform::SocketAddress address() const;                       // 127.0.0.1 and the engine's port
  akis::ag::PeerSpec spec_for(const std::string& kimlik) const;  // how a peer would name this engine
  sifre::PublicKey public_key() const;
};

// Calls process_block every block period on its own thread until destroyed. `capture` fills the
// block to send; `on_mix` sees every mixed block (and `buses`, the caller's, written with it).
class AudioThread {
 public:
  using Capture = std::function<void(float* stereo, std::size_t frames)>;
  using MixSink = std::function<void(const float* stereo, std::size_t frames)>;

  AudioThread(akis::ag::AudioEndpoint& endpoint, std::uint32_t rate, std::size_t block, Capture capture,
              MixSink on_mix, bool send = true, const akis::ag::PeerBuses* buses = nullptr);
  ~AudioThread();

  std::uint64_t blocks() const { return blocks_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> blocks_{0};
  std::thread thread_;
};

// Polls `condition` every 10 ms for up to `seconds`; true when it held.
bool eventually(const std::function<bool()>& condition, double seconds = 5.0);

}  // namespace varnik::test
