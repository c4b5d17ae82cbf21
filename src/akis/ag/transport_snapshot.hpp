#pragma once
// The host transport as the stream engine carries it in every audio packet.

#include "common/transport_snapshot.hpp"

namespace varnik::akis::ag {

using TransportSnapshot = common::TransportSnapshot;

}  // namespace varnik::akis::ag
