#pragma once
// A test's look at one peer of an engine's table, under the engine's peer lock.

#include <gtest/gtest.h>

#include <string>

#include "akis/ag/engine_state.hpp"
#include "akis/ag/stream_engine.hpp"

namespace varnik::test {

// Calls `f` with the peer named `kimlik` while holding the peer lock; a failure when there is none.
template <typename F>
auto with_peer(akis::ag::StreamEngine& engine, const std::string& kimlik, F&& f) {
  auto& e = engine.shared();
  auto guard = e.peer_lock.lock();
  for (akis::ag::Peer& p : e.peers) {
    if (*p.kimlik == kimlik) return f(p);
  }
  ADD_FAILURE() << "no peer " << kimlik;
  akis::ag::Peer* none = nullptr;
  return f(*none);
}

}  // namespace varnik::test
