// STUN Binding responses from anyone: the parser must stay inside the datagram whatever the
// attribute lengths say. The transaction id is taken from the input so that the walk is reached.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "akis/wire/stun.hpp"

using namespace varnik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  akis::wire::StunTransactionId id{};
  if (size >= akis::wire::kStunHeaderSize) {
    std::copy_n(data + akis::wire::kStunTransactionIdOffset, id.size(), id.begin());
  }
  const platform::Ipv4Endpoint server{{127, 0, 0, 1}, 3478};
  const auto result = akis::wire::parse_binding_response(input, id, server, platform::SocketAddress{server});
  volatile std::uint16_t sink = result ? result->port : 0;
  (void)sink;
  return 0;
}
