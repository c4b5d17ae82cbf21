// The receiver thread: reads every datagram on the engine's socket and hands it to the receive path.

#include <chrono>
#include <thread>

#include "akis/ag/engine_state.hpp"
#include "akis/ag/engine_threads.hpp"
#include "akis/ag/receive_path.hpp"

namespace varnik::akis::ag {

void run_receiver(std::shared_ptr<EngineShared> engine) {
  // Large buffers: keep them off the thread's stack.
  auto path = std::make_unique<ReceivePath>(engine);
  auto buffer = std::make_unique<std::array<std::uint8_t, kReceiveBufferBytes>>();
  while (!engine->stop.load()) {
    const platform::Received r = engine->socket.receive_from(*buffer);
    if (engine->stop.load()) break;  // woken to end
    if (r.status == platform::ReceiveStatus::TimedOut ||
        r.status == platform::ReceiveStatus::ConnectionReset) {
      continue;
    }
    if (r.status == platform::ReceiveStatus::Failed) {
      engine->log("recv hatasi: " + r.error);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // A pass that throws is logged and the thread goes on: a lock it held counts as broken from
    // now on, as for any holder that failed.
    try {
      engine->hook(EngineHookPoint::ReceiverPass);
      if (r.status == platform::ReceiveStatus::Ok &&
          engine->discovery->offer_answer(common::Bytes(buffer->data(), r.size), r.from))
        continue;  // a STUN answer for discovery
      path->handle_datagram(common::Bytes(buffer->data(), r.size), r.from);
    } catch (const std::exception& e) {
      engine->log_thread_fault(engine->receiver_faults, "alici", e.what());
    } catch (...) {
      engine->log_thread_fault(engine->receiver_faults, "alici", "bilinmeyen hata");
    }
  }
}

}  // namespace varnik::akis::ag
