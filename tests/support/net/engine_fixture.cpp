/*
 * Runs a StreamEngine for tests and drives its audio from an ordinary thread. TestEngine gives the
 * engine a sink into its own LogCapture, then builds addresses and peer records from the port and
 * key text the engine reports. AudioThread loops from construction until its destructor sets a
 * flag and joins, while eventually() lets a test wait for results.
 */
#include "support/net/engine_fixture.hpp"

#include <chrono>

#include "sifre/key_text.hpp"
#include "support/net/loopback_socket.hpp"

namespace varnik::test {

log::Sink LogCapture::sink() {
  // The sink holds a bare pointer to this capture, so the capture must outlive its use. TestEngine
  // declares `log` before `engine`, so its own engine reference goes first.
  return std::make_shared<const std::function<void(std::string_view)>>([this](std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  });
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::size_t LogCapture::count_containing(const std::string& text) const {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  // Counts lines, not occurrences: a line holding the text twice adds one.
  for (const auto& l : lines_)
    n += l.find(text) != std::string::npos ? 1u : 0u;
  return n;
}

TestEngine::TestEngine(akis::ag::EngineClock clock, akis::ag::EngineHook hook) {
  akis::ag::EngineSettings settings;
  settings.clock = clock;
  settings.test_hook = std::move(hook);
  auto started = akis::ag::StreamEngine::start(log.sink(), settings);
  if (!started.ok()) throw std::runtime_error("engine: " + started.error());
  engine = std::move(started).value();
}

platform::SocketAddress TestEngine::address() const {
  return loopback(engine->local_port());
}

akis::ag::PeerSpec TestEngine::spec_for(const std::string& kimlik) const {
  return {kimlik, address(), *sifre::key_from_text(engine->local_key_text())};
}

sifre::PublicKey TestEngine::public_key() const {
  return *sifre::key_from_text(engine->local_key_text());
}

AudioThread::AudioThread(akis::ag::AudioEndpoint& endpoint, std::uint32_t rate, std::size_t block,
                         Capture capture, MixSink on_mix, bool send, const akis::ag::PeerBuses* buses) {
  // `endpoint` and `buses` are borrowed and must outlive this object. Without `capture` the input
  // stays silent.
  thread_ = std::thread(
      [this, &endpoint, rate, block, capture = std::move(capture), on_mix = std::move(on_mix), send, buses] {
        std::vector<float> in(2 * block), mix(2 * block);
        const auto period =
            std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * static_cast<double>(block) / rate));
        // Deadlines step by a fixed period, so processing time adds no drift: 480 frames at 48000
        // Hz give 10 ms. After a late block the sleeps return at once until the loop catches up.
        auto next = std::chrono::steady_clock::now();
        while (!stop_.load()) {
          if (capture) capture(in.data(), block);
          std::fill(mix.begin(), mix.end(), 0.0f);
          endpoint.process_block(in.data(), in.size(), mix.data(), mix.size(), 2, {}, send, buses);
          if (on_mix) on_mix(mix.data(), block);
          ++blocks_;
          next += period;
          std::this_thread::sleep_until(next);
        }
      });
}

AudioThread::~AudioThread() {
  stop_.store(true);
  thread_.join();
}

bool eventually(const std::function<bool()>& condition, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Catches a condition that came true during the last sleep, and checks once even when `seconds`
  // is zero.
  return condition();
}

}  // namespace varnik::test
