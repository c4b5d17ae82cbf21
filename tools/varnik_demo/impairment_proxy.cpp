/*
 * Relays datagrams between two peers over a pair of loopback sockets, with one receiving thread
 * per direction and, when some impairment is set, one delivery thread shared by both. A receiving
 * thread sorts out datagrams from strangers, then drops the rest, sends them on at once, or passes
 * them to admit, which draws a fate and a due time for deliver_loop to act on. One mutex guards
 * the queues and counts of both directions; the stop and open flags are atomics. The State is
 * complete before a thread gets its pointer, and its destructor joins the threads before the
 * sockets and queues go away.
 */
#include "varnik_demo/impairment_proxy.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "akis/wire/plaintext.hpp"
#include "platform/clock.hpp"
#include "platform/thread.hpp"
#include "platform/udp_socket.hpp"

namespace varnik::demo {
namespace {

constexpr std::size_t kDatagramBytes = 2048;
constexpr std::size_t kMaxQueued = 4096;     // per direction; beyond it datagrams are dropped
constexpr std::int64_t kFrameMicros = 5000;  // one audio frame: the reorder hold is one to two of them
constexpr double kMaxJitterMs = 10'000;
constexpr auto kReadTimeout = std::chrono::milliseconds(20);  // how long a receiving thread may take to stop
constexpr auto kFailedReceivePause = std::chrono::milliseconds(1);

// A sealed audio packet is longer than a sealed ping or pong (the proxy cannot open either): what
// it drops of those is what the listener's player has to restore or lose.
bool is_sealed_audio(common::Bytes datagram) {
  namespace wire = akis::wire;
  // std::equal reads as many bytes as the magic has without checking the datagram's length, so the
  // length test comes first.
  return datagram.size() > wire::kPingSize + sifre::kSealOverhead &&
         std::equal(sifre::kSealedMagic.begin(), sifre::kSealedMagic.end(), datagram.begin());
}

// The caller holds State::mutex.
void count_drop(DirectionCounts& counts, common::Bytes datagram) {
  ++counts.dropped;
  if (is_sealed_audio(datagram)) ++counts.dropped_audio;
}

// Negative and not-a-number settings count as zero.
double clamp_to(double value, double most) noexcept {
  return value > 0 ? std::min(value, most) : 0.0;
}

// Uniform in [0, 1) from the top 53 bits, the same with every standard library.
double unit_draw(std::mt19937_64& rng) noexcept {
  return static_cast<double>(rng() >> 11) * 0x1p-53;
}

// A setting of zero uses up no random number, so turning one impairment on or off shifts the draws
// of the others. At 100 every draw passes, because unit_draw stays below 1.
bool draw_percent(std::mt19937_64& rng, double percent) noexcept {
  return percent > 0 && unit_draw(rng) * 100.0 < percent;
}

// One queued datagram. It owns a copy of the bytes, since the receive buffer is overwritten by the
// next datagram.
struct Pending {
  std::int64_t due_us = 0;
  std::uint64_t arrival = 0;  // arrival order within the direction; settles equal due times
  bool duplicate = false;
  std::vector<std::uint8_t> bytes;
};

// The heap comparison for the held-back datagrams: the earliest due one ends up on top.
bool leaves_later(const Pending& x, const Pending& y) noexcept {
  // The standard heap functions put the greatest element on top, so the order is reversed here.
  // With equal due times, arrival 7 leaves later than arrival 3, and 3 is on top.
  return x.due_us != y.due_us ? x.due_us > y.due_us : x.arrival > y.arrival;
}

common::Result<platform::UdpSocket, std::string> loopback_socket(const char* side) {
  auto bound = platform::UdpSocket::bind_ipv4(platform::Ipv4Endpoint{{127, 0, 0, 1}, 0});
  if (!bound.ok()) return std::string("cannot bind the ") + side + " socket on 127.0.0.1: " + bound.error();
  // Stopping does not close the sockets, so without a time-out a quiet receive would keep its
  // thread from seeing the stop flag.
  if (!bound.value().set_read_timeout(kReadTimeout)) {
    return std::string("cannot set the read time-out of the ") + side + " socket";
  }
  return std::move(bound).value();
}

}  // namespace

bool Impairment::any() const noexcept {
  return loss_percent > 0 || jitter_ms > 0 || reorder_percent > 0 || duplicate_percent > 0;
}

// Must stay at one address: the directions refer to its sockets and the threads hold a pointer to
// it.
struct ImpairmentProxy::State {
  // One way through the proxy: datagrams from `from` arrive on `in` and leave from `out` to `to`.
  struct Direction {
    Direction(const platform::UdpSocket& in_socket, const platform::UdpSocket& out_socket,
              platform::SocketAddress sender, platform::SocketAddress receiver, std::uint64_t seed)
        : in(in_socket), out(out_socket), from(sender), to(receiver), rng(seed) {}

    const platform::UdpSocket& in;
    const platform::UdpSocket& out;
    const platform::SocketAddress from;
    const platform::SocketAddress to;
    std::mt19937_64 rng;  // only the direction's receiving thread draws

    // Guarded by State::mutex.
    std::deque<Pending> in_order;  // due times never decrease
    std::vector<Pending> held;     // a heap by leaves_later
    // Starts at the lowest value so that the first datagram's due time is not raised.
    std::int64_t last_in_order_due_us = std::numeric_limits<std::int64_t>::min();
    std::uint64_t arrivals = 0;
    DirectionCounts counts;
  };

  // Both sockets must have a readable local address, because the optional is dereferenced
  // unchecked; start tests this beforehand. Members are initialised in declaration order, so the
  // sockets come before the addresses and directions that use them. The two directions get
  // different seeds and so do not repeat each other's draws.
  State(platform::UdpSocket a_facing, platform::UdpSocket b_facing, platform::SocketAddress a_real,
        platform::SocketAddress b_real, const Impairment& settings)
      : a_side(std::move(a_facing)),
        b_side(std::move(b_facing)),
        a_address(*a_side.local_address()),
        b_address(*b_side.local_address()),
        loss_percent(clamp_to(settings.loss_percent, 100)),
        jitter_us(clamp_to(settings.jitter_ms, kMaxJitterMs) * 1000.0),
        reorder_percent(clamp_to(settings.reorder_percent, 100)),
        duplicate_percent(clamp_to(settings.duplicate_percent, 100)),
        impaired(settings.any()),
        a_to_b(a_side, b_side, a_real, b_real, settings.seed),
        b_to_a(b_side, a_side, b_real, a_real, settings.seed ^ 0x9e3779b97f4a7c15ULL) {}

  ~State() { stop(); }

  void stop() {
    {
      // The flag is atomic, yet it is set under the mutex: otherwise deliver_loop could test it,
      // miss the notification that follows and then wait for good.
      std::lock_guard lock(mutex);
      stopping.store(true);
    }
    wake.notify_all();
    for (std::thread& t : threads) {
      if (t.joinable()) t.join();
    }
  }

  void receive_loop(Direction& d) {
    std::array<std::uint8_t, kDatagramBytes> buffer{};
    while (!stopping.load()) {
      const platform::Received r = d.in.receive_from(buffer);
      // Keeps a socket that fails at once from spinning the thread. A time-out needs no pause, as
      // it has already waited.
      if (r.status == platform::ReceiveStatus::Failed) std::this_thread::sleep_for(kFailedReceivePause);
      if (r.status != platform::ReceiveStatus::Ok) continue;
      if (r.from != d.from) {
        std::lock_guard lock(mutex);
        ++d.counts.strangers;
        continue;
      }
      const common::Bytes datagram(buffer.data(), r.size);
      // Checked on arrival only: datagrams queued before the path closed are still delivered.
      if (!open.load()) {
        std::lock_guard lock(mutex);
        ++d.counts.received;
        count_drop(d.counts, datagram);
      } else if (impaired) {
        admit(d, datagram);
      } else {
        // Sent without the lock, then counted in one locked step, so a snapshot never shows this
        // datagram as received but not yet settled.
        const bool sent = d.out.send_to(datagram, d.to);
        std::lock_guard lock(mutex);
        ++d.counts.received;
        if (sent)
          ++d.counts.forwarded;
        else
          count_drop(d.counts, datagram);
      }
    }
  }

  // Draws the datagram's fate and queues it for the delivery thread.
  void admit(Direction& d, common::Bytes datagram) {
    const std::int64_t now = platform::monotonic_micros();
    // Loss is drawn first, and a lost datagram takes no further draws.
    if (draw_percent(d.rng, loss_percent)) {
      std::lock_guard lock(mutex);
      ++d.counts.received;
      count_drop(d.counts, datagram);
      return;
    }
    const bool duplicate = draw_percent(d.rng, duplicate_percent);
    const bool hold = draw_percent(d.rng, reorder_percent);
    std::int64_t delay_us = jitter_us > 0 ? static_cast<std::int64_t>(unit_draw(d.rng) * jitter_us) : 0;
    // With jitter_us 20000 and a draw of 0.25 the delay is 5000; a hold with a draw of 0.5 adds
    // 5000 + 2500, making 12500 microseconds.
    if (hold) delay_us += kFrameMicros + static_cast<std::int64_t>(unit_draw(d.rng) * kFrameMicros);
    Pending p{now + delay_us, 0, duplicate, std::vector<std::uint8_t>(datagram.begin(), datagram.end())};
    {
      std::lock_guard lock(mutex);
      ++d.counts.received;
      // In-order and held datagrams share the one limit.
      if (d.in_order.size() + d.held.size() >= kMaxQueued) {
        count_drop(d.counts, datagram);
        return;
      }
      p.arrival = d.arrivals++;
      if (hold) {
        ++d.counts.reordered;
        d.held.push_back(std::move(p));
        std::push_heap(d.held.begin(), d.held.end(), leaves_later);
      } else {
        // If the previous datagram is due at 9000 and this one drew 7000, it is raised to 9000 and
        // leaves right behind it. Held datagrams skip this step and leave the mark alone, so they
        // delay nobody else.
        p.due_us = std::max(p.due_us, d.last_in_order_due_us);
        d.last_in_order_due_us = p.due_us;
        d.in_order.push_back(std::move(p));
      }
    }
    // One notification is enough, as only deliver_loop waits. It is needed even when the queues
    // are not empty, because the new datagram may be due before the one being waited for.
    wake.notify_one();
  }

  // Sends every queued datagram when it falls due, the earliest of both directions first.
  void deliver_loop() {
    std::unique_lock lock(mutex);
    while (!stopping.load()) {
      Direction* next = nullptr;
      bool from_held = false;
      std::int64_t due_us = std::numeric_limits<std::int64_t>::max();
      // The strict comparisons settle ties: in-order goes before held, and A to B before B to A.
      for (Direction* d : {&a_to_b, &b_to_a}) {
        if (!d->in_order.empty() && d->in_order.front().due_us < due_us) {
          next = d;
          from_held = false;
          due_us = d->in_order.front().due_us;
        }
        if (!d->held.empty() && d->held.front().due_us < due_us) {
          next = d;
          from_held = true;
          due_us = d->held.front().due_us;
        }
      }
      if (next == nullptr) {
        wake.wait(lock);
        continue;
      }
      const std::int64_t now = platform::monotonic_micros();
      if (due_us > now) {
        // The wait may end early through a new arrival, a stop or a spurious wake-up, so the
        // choice is made afresh each time.
        wake.wait_for(lock, std::chrono::microseconds(due_us - now));
        continue;
      }
      Pending p;
      if (from_held) {
        // pop_heap moves the earliest datagram to the back, where it can be taken out.
        std::pop_heap(next->held.begin(), next->held.end(), leaves_later);
        p = std::move(next->held.back());
        next->held.pop_back();
      } else {
        p = std::move(next->in_order.front());
        next->in_order.pop_front();
      }
      // Sending without the lock lets the receiving threads go on queuing. The datagram has
      // already left its queue, so until it is counted below it is in `received` but in neither
      // `forwarded` nor `dropped`.
      lock.unlock();
      const bool sent = next->out.send_to(p.bytes, next->to);
      // No copy is tried when the original could not be sent. A failed copy is not counted as a
      // drop.
      const bool copied = sent && p.duplicate && next->out.send_to(p.bytes, next->to);
      lock.lock();
      if (sent)
        ++next->counts.forwarded;
      else
        count_drop(next->counts, p.bytes);
      if (copied) ++next->counts.duplicated;
    }
  }

  const platform::UdpSocket a_side;  // faces A: receives from A, sends to A
  const platform::UdpSocket b_side;
  const platform::SocketAddress a_address;
  const platform::SocketAddress b_address;
  const double loss_percent;
  const double jitter_us;
  const double reorder_percent;
  const double duplicate_percent;
  const bool impaired;

  mutable std::mutex mutex;
  std::condition_variable wake;  // a datagram was queued, or the proxy stops
  std::atomic<bool> stopping{false};
  std::atomic<bool> open{true};
  Direction a_to_b;
  Direction b_to_a;
  std::vector<std::thread> threads;
};

common::Result<std::unique_ptr<ImpairmentProxy>, std::string> ImpairmentProxy::start(
    platform::SocketAddress a_real, platform::SocketAddress b_real, const Impairment& impairment) {
  if (!std::holds_alternative<platform::Ipv4Endpoint>(a_real) ||
      !std::holds_alternative<platform::Ipv4Endpoint>(b_real)) {
    return std::string("the proxy forwards between IPv4 addresses only");
  }
  auto a_side = loopback_socket("A-facing");
  if (!a_side.ok()) return a_side.error();
  auto b_side = loopback_socket("B-facing");
  if (!b_side.ok()) return b_side.error();
  if (!a_side.value().local_address() || !b_side.value().local_address()) {
    return std::string("cannot read the proxy sockets' addresses");
  }
  auto state = std::make_unique<State>(std::move(a_side).value(), std::move(b_side).value(), a_real, b_real,
                                       impairment);
  // Stays valid when `state` is moved into the proxy below, since only the owning pointer moves.
  State* s = state.get();
  try {
    s->threads.push_back(platform::start_named_thread("vdemo-proxy-ab", [s] { s->receive_loop(s->a_to_b); }));
    s->threads.push_back(platform::start_named_thread("vdemo-proxy-ba", [s] { s->receive_loop(s->b_to_a); }));
    if (s->impaired)
      s->threads.push_back(platform::start_named_thread("vdemo-proxy-out", [s] { s->deliver_loop(); }));
  } catch (const std::system_error& e) {
    return std::string("cannot start the proxy's threads: ") + e.what();  // `state` stops those started
  }
  // The constructor is private, which std::make_unique could not call.
  return std::unique_ptr<ImpairmentProxy>(new ImpairmentProxy(std::move(state)));
}

ImpairmentProxy::ImpairmentProxy(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}

ImpairmentProxy::~ImpairmentProxy() = default;  // the state stops and joins its threads first

// Needs no lock, as the address is fixed at construction.
platform::SocketAddress ImpairmentProxy::address_for_a() const noexcept {
  return state_->a_address;
}

platform::SocketAddress ImpairmentProxy::address_for_b() const noexcept {
  return state_->b_address;
}

void ImpairmentProxy::set_open(bool open) noexcept {
  state_->open.store(open);
}

DirectionCounts ImpairmentProxy::a_to_b() const {
  // The counts are copied into the return value before the lock is released.
  std::lock_guard lock(state_->mutex);
  return state_->a_to_b.counts;
}

DirectionCounts ImpairmentProxy::b_to_a() const {
  std::lock_guard lock(state_->mutex);
  return state_->b_to_a.counts;
}

}  // namespace varnik::demo
