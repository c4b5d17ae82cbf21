#pragma once
// The bodies of the engine's two threads. Each holds a share of the engine state and returns when
// the stop flag is set.

#include <memory>

namespace varnik::akis::ag {

struct EngineShared;

// "varnik-akis-gonderici": relay registration, routes, sealing and sending audio, pings.
void run_sender(std::shared_ptr<EngineShared> engine);

// "varnik-akis-alici": every datagram on the socket.
void run_receiver(std::shared_ptr<EngineShared> engine);

}  // namespace varnik::akis::ag
