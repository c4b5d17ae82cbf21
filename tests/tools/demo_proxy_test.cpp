#include "varnik_demo/impairment_proxy.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/udp_socket.hpp"
#include "sifre/sealed_packet.hpp"

namespace varnik::demo {
namespace {

using namespace std::chrono_literals;

struct Arrival {
  platform::SocketAddress from;
  std::vector<std::uint8_t> bytes;
};

// A stand-in for an engine's socket: bound to 0.0.0.0 like the real one and reached at 127.0.0.1,
// with a thread that keeps everything that arrives.
class Engine {
 public:
  Engine() : socket_(bind()) {
    address_ = platform::Ipv4Endpoint{{127, 0, 0, 1},
                                      std::get<platform::Ipv4Endpoint>(*socket_.local_address()).port};
    thread_ = std::thread([this] {
      std::array<std::uint8_t, 2048> buffer{};
      while (!stop_.load()) {
        const auto r = socket_.receive_from(buffer);
        if (r.status != platform::ReceiveStatus::Ok) continue;
        std::lock_guard lock(mutex_);
        arrivals_.push_back(
            {r.from, std::vector<std::uint8_t>(buffer.begin(),
                                               buffer.begin() + static_cast<std::ptrdiff_t>(r.size))});
      }
    });
  }
  ~Engine() {
    stop_.store(true);
    thread_.join();
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  platform::SocketAddress address() const { return address_; }
  void send(const std::vector<std::uint8_t>& datagram, const platform::SocketAddress& to) const {
    ASSERT_TRUE(std::get<platform::Ipv4Endpoint>(to).address == (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
    socket_.send_to(datagram, to);
  }
  std::vector<Arrival> arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }
  std::size_t arrival_count() const {
    std::lock_guard lock(mutex_);
    return arrivals_.size();
  }

 private:
  static platform::UdpSocket bind() {
    auto s = platform::UdpSocket::bind_any_ipv4(0);
    if (!s.ok()) throw std::runtime_error("bind: " + s.error());
    s.value().set_read_timeout(20ms);
    return std::move(s).value();
  }

  platform::UdpSocket socket_;
  platform::SocketAddress address_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Arrival> arrivals_;
  std::thread thread_;
};

// Numbered datagrams of varying length whose every byte depends on the number and the direction, so
// any change on the way shows.
std::vector<std::uint8_t> payload(std::uint8_t direction, std::uint32_t number) {
  std::vector<std::uint8_t> bytes(8 + (number * 37u) % 1400u);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(number + i * 7 + direction);
  for (std::size_t i = 0; i < 4; ++i)
    bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
  bytes[4] = direction;
  return bytes;
}

std::uint32_t number_of(const std::vector<std::uint8_t>& bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

constexpr std::uint8_t kFromA = 0xA0;
constexpr std::uint8_t kFromB = 0xB0;

struct Outcome {
  DirectionCounts counts;
  std::vector<std::uint32_t> numbers;  // in arrival order
};

struct Traffic {
  Outcome a_to_b;
  Outcome b_to_a;
};

// Sends `n` numbered datagrams each way through the proxy and waits until the proxy has settled every one and
// the engines hold what it sent. Checks on the way that each arrival is intact and comes from the address its
// engine knows the other by. The datagrams go in batches, each settled and delivered before the next, so that
// no socket buffer overflows even when a loaded machine keeps the threads waiting.
Traffic exchange(const ImpairmentProxy& proxy, const Engine& a, const Engine& b, std::uint32_t n) {
  constexpr std::uint32_t kBatch = 16;
  const auto settled = [](const DirectionCounts& c, std::uint32_t sent) {
    return c.received == sent && c.forwarded + c.dropped == sent;
  };
  const auto delivered = [&] {
    const DirectionCounts ab = proxy.a_to_b(), ba = proxy.b_to_a();
    return b.arrival_count() == ab.forwarded + ab.duplicated &&
           a.arrival_count() == ba.forwarded + ba.duplicated;
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    a.send(payload(kFromA, i), proxy.address_for_a());
    b.send(payload(kFromB, i), proxy.address_for_b());
    if ((i + 1) % kBatch == 0 || i + 1 == n) {
      const bool done =
          eventually([&] { return settled(proxy.a_to_b(), i + 1) && settled(proxy.b_to_a(), i + 1); }) &&
          eventually(delivered);
      EXPECT_TRUE(done) << "after " << i + 1 << " datagrams each way";
      if (!done) break;
    }
  }
  const DirectionCounts ab = proxy.a_to_b();
  const DirectionCounts ba = proxy.b_to_a();
  const auto collect = [](const Engine& to, std::uint8_t direction,
                          const platform::SocketAddress& expected_from, const DirectionCounts& counts) {
    Outcome out{counts, {}};
    for (const Arrival& arrival : to.arrivals()) {
      const std::uint32_t number = number_of(arrival.bytes);
      EXPECT_EQ(arrival.bytes, payload(direction, number));
      EXPECT_TRUE(arrival.from == expected_from);
      out.numbers.push_back(number);
    }
    return out;
  };
  return {collect(b, kFromA, proxy.address_for_b(), ab), collect(a, kFromB, proxy.address_for_a(), ba)};
}

std::unique_ptr<ImpairmentProxy> start_proxy(const Engine& a, const Engine& b, const Impairment& impairment) {
  auto started = ImpairmentProxy::start(a.address(), b.address(), impairment);
  if (!started.ok()) throw std::runtime_error(started.error());
  return std::move(started).value();
}

TEST(ImpairmentProxy, CleanPathPassesEverythingUnchangedAndInOrder) {
  EXPECT_FALSE(Impairment{}.any());
  Engine a, b;
  const auto proxy = start_proxy(a, b, Impairment{});
  constexpr std::uint32_t kCount = 200;
  const Traffic t = exchange(*proxy, a, b, kCount);
  for (const Outcome* o : {&t.a_to_b, &t.b_to_a}) {
    std::vector<std::uint32_t> expected(kCount);
    for (std::uint32_t i = 0; i < kCount; ++i)
      expected[i] = i;
    EXPECT_EQ(o->numbers, expected);
    EXPECT_EQ(o->counts.forwarded, kCount);
    EXPECT_EQ(o->counts.dropped + o->counts.duplicated + o->counts.reordered + o->counts.strangers, 0u);
  }
}

struct ImpairmentCase {
  const char* name;
  Impairment impairment;
  double min_delivered, max_delivered;  // share of the datagrams that arrive at least once
  std::size_t copies;                   // how often each of those arrives
  bool in_order;                        // arrivals never go back; otherwise some must
  double min_reordered, max_reordered;  // share the proxy counts as held back
};

// Named in words in the test's title (not as a dump of the case's bytes).
void PrintTo(const ImpairmentCase& c, std::ostream* os) {
  *os << c.name;
}

class ImpairmentTable : public ::testing::TestWithParam<ImpairmentCase> {};

TEST_P(ImpairmentTable, EachDirectionShowsTheImpairmentAndAccountsForEveryDatagram) {
  const ImpairmentCase& c = GetParam();
  EXPECT_TRUE(c.impairment.any());
  Engine a, b;
  const auto proxy = start_proxy(a, b, c.impairment);
  constexpr std::uint32_t kCount = 2000;
  const Traffic t = exchange(*proxy, a, b, kCount);
  for (const Outcome* o : {&t.a_to_b, &t.b_to_a}) {
    std::map<std::uint32_t, std::size_t> times;
    for (std::uint32_t number : o->numbers)
      ++times[number];
    const double delivered = static_cast<double>(times.size()) / kCount;
    EXPECT_GE(delivered, c.min_delivered);
    EXPECT_LE(delivered, c.max_delivered);
    EXPECT_EQ(o->counts.forwarded, times.size());
    for (const auto& [number, n] : times) {
      EXPECT_EQ(n, c.copies) << "datagram " << number;
    }

    std::size_t steps_back = 0;
    for (std::size_t i = 1; i < o->numbers.size(); ++i) {
      if (o->numbers[i] < o->numbers[i - 1]) ++steps_back;
    }
    if (c.in_order) {
      EXPECT_EQ(steps_back, 0u);
    } else {
      EXPECT_GT(steps_back, 0u);
    }
    const double reordered = static_cast<double>(o->counts.reordered) / kCount;
    EXPECT_GE(reordered, c.min_reordered);
    EXPECT_LE(reordered, c.max_reordered);
    EXPECT_EQ(o->counts.strangers, 0u);
  }
}

Impairment loss(double percent) {
  Impairment i;
  i.loss_percent = percent;
  return i;
}
Impairment duplicate(double percent) {
  Impairment i;
  i.duplicate_percent = percent;
  return i;
}
Impairment jitter(double ms, double reorder_percent = 0) {
  Impairment i;
  i.jitter_ms = ms;
  i.reorder_percent = reorder_percent;
  return i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImpairmentTable,
    ::testing::Values(ImpairmentCase{"loss10", loss(10), 0.8, 0.97, 1, true, 0, 0},
                      ImpairmentCase{"duplicate100", duplicate(100), 1, 1, 2, true, 0, 0},
                      ImpairmentCase{"jitter20", jitter(20), 1, 1, 1, true, 0, 0},
                      ImpairmentCase{"reorder20", jitter(1, 20), 1, 1, 1, false, 0.12, 0.28}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// The demo sets the audio packets the proxy dropped against what the listener restored and lost:
// sealed audio packets are told from sealed pings and pongs (45 bytes) by their length.
TEST(ImpairmentProxy, CountsTheSealedAudioPacketsAmongThoseItDrops) {
  Engine a, b;
  const auto proxy = start_proxy(a, b, loss(100));
  const auto datagram = [](std::size_t size, bool sealed) {
    std::vector<std::uint8_t> d(size, 0x5a);
    if (sealed) std::copy(sifre::kSealedMagic.begin(), sifre::kSealedMagic.end(), d.begin());
    return d;
  };
  for (const auto& [size, sealed] : {std::pair{45, true}, {56, true}, {400, true}, {400, false}})
    a.send(datagram(static_cast<std::size_t>(size), sealed), proxy->address_for_a());
  ASSERT_TRUE(eventually([&] { return proxy->a_to_b().dropped == 4; }));
  EXPECT_EQ(proxy->a_to_b().dropped_audio, 2u);
}

TEST(ImpairmentProxy, TheSameSeedLosesTheSameDatagrams) {
  const auto lost = [](std::uint64_t seed) {
    Engine a, b;
    Impairment impairment = loss(30);
    impairment.seed = seed;
    const auto proxy = start_proxy(a, b, impairment);
    const Traffic t = exchange(*proxy, a, b, 300);
    return std::array<std::set<std::uint32_t>, 2>{
        std::set<std::uint32_t>(t.a_to_b.numbers.begin(), t.a_to_b.numbers.end()),
        std::set<std::uint32_t>(t.b_to_a.numbers.begin(), t.b_to_a.numbers.end())};
  };
  const auto first = lost(7);
  EXPECT_EQ(lost(7), first);
  EXPECT_NE(lost(8), first);
  EXPECT_NE(first[0], first[1]);  // the two directions draw apart
}

TEST(ImpairmentProxy, DatagramsFromAnyoneButTheEngineAreCountedAndDropped) {
  Engine a, b, stranger;
  const auto proxy = start_proxy(a, b, Impairment{});
  // A third socket on either side, and B knocking on the side that only takes A.
  for (std::uint32_t i = 0; i < 5; ++i) {
    stranger.send(payload(0x51, i), proxy->address_for_a());
    stranger.send(payload(0x51, i), proxy->address_for_b());
    b.send(payload(kFromB, i), proxy->address_for_a());
  }
  ASSERT_TRUE(eventually([&] { return proxy->a_to_b().strangers == 10 && proxy->b_to_a().strangers == 5; }));
  // The engines' own datagrams still pass, and they are the only ones that arrive.
  const Traffic t = exchange(*proxy, a, b, 1);
  EXPECT_EQ(t.a_to_b.numbers, std::vector<std::uint32_t>{0});
  EXPECT_EQ(t.b_to_a.numbers, std::vector<std::uint32_t>{0});
  EXPECT_EQ(stranger.arrival_count(), 0u);
}

}  // namespace
}  // namespace varnik::demo
