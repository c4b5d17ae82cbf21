#pragma once
// A UDP proxy on loopback that sits between two engines A and B and makes the path between them
// worse on purpose: it drops, delays, reorders and duplicates datagrams. A is told that B lives at
// `address_for_a()`, B that A lives at `address_for_b()`. A datagram from A's real address arriving
// on the A-facing socket is impaired and then sent from the B-facing socket to B's real address, so B
// sees it come from the address it knows as A; the other direction is the mirror image. Datagrams
// from anyone else are counted and dropped.

#include <cstdint>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "platform/socket_address.hpp"

namespace varnik::demo {

struct Impairment {
  // Each datagram is dropped with this probability (0..100).
  double loss_percent = 0;
  // Each datagram is delayed by a uniform 0..jitter_ms (at most 10 s). Order is kept: a datagram
  // never leaves before one that arrived earlier in the same direction, as on a real link's queue.
  double jitter_ms = 0;
  // This share (0..100) is held back by another 5..10 ms (one to two audio frames) on top of its
  // jitter and does not keep its place, so later datagrams overtake it.
  double reorder_percent = 0;
  // This share (0..100) is sent twice, the copy right after the original.
  double duplicate_percent = 0;
  // Seeds the random draws; the same seed and the same arrivals give the same impairment.
  std::uint64_t seed = 1;

  // Whether any impairment is set (the seed does not count). Any thread; does not allocate.
  bool any() const noexcept;
};

// What one direction has seen so far. `received` counts datagrams from the expected sender; each of
// them is in the end either `forwarded` or `dropped` (by the loss draw, a full delay queue, a failed
// send or a closed proxy), so once the proxy is idle `forwarded + dropped == received`. `duplicated`
// counts the extra copies sent, `reordered` the datagrams held back out of order, `strangers` the
// datagrams from any other sender (these are not in `received`). `dropped_audio` is the part of
// `dropped` that were sealed audio packets (told apart from pings and pongs by their length).
struct DirectionCounts {
  std::uint64_t received = 0;
  std::uint64_t forwarded = 0;
  std::uint64_t dropped = 0;
  std::uint64_t dropped_audio = 0;
  std::uint64_t duplicated = 0;
  std::uint64_t reordered = 0;
  std::uint64_t strangers = 0;
};

class ImpairmentProxy {
 public:
  // Binds two sockets on 127.0.0.1 (ports chosen by the system) and starts forwarding between the
  // engines whose datagrams come from `a_real` and `b_real` (IPv4, e.g. 127.0.0.1:port). Returns the
  // reason when an address is not IPv4 or a socket cannot be set up. Set-up thread; allocates.
  static common::Result<std::unique_ptr<ImpairmentProxy>, std::string> start(platform::SocketAddress a_real,
                                                                             platform::SocketAddress b_real,
                                                                             const Impairment& impairment);

  // Stops and joins the proxy's threads (within a few tens of milliseconds); datagrams still waiting
  // in the delay queues are discarded. Set-up thread.
  ~ImpairmentProxy();
  ImpairmentProxy(const ImpairmentProxy&) = delete;
  ImpairmentProxy& operator=(const ImpairmentProxy&) = delete;

  // Where A should send what is meant for B, and where B should send what is meant for A. Any
  // thread; does not allocate.
  platform::SocketAddress address_for_a() const noexcept;
  platform::SocketAddress address_for_b() const noexcept;

  // Opens or closes the path. A closed proxy drops every datagram (counted in `dropped`), so that
  // both engines can be told about it before anything passes; a proxy starts open. Any thread; does
  // not allocate.
  void set_open(bool open) noexcept;

  // A snapshot of one direction's counts, consistent in itself. Any thread; does not allocate
  // (takes the proxy's lock briefly).
  DirectionCounts a_to_b() const;
  DirectionCounts b_to_a() const;

 private:
  struct State;  // sockets, delay queues, counts and threads; defined in the source file

  explicit ImpairmentProxy(std::unique_ptr<State> state) noexcept;

  std::unique_ptr<State> state_;
};

}  // namespace varnik::demo
