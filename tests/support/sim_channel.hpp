#pragma once
// A simulated network path: base delay, jitter (uniform or heavy-tailed), loss (independent or in
// bursts), reordering and duplication, all drawn from one seeded generator so that a run repeats
// exactly. Times are microseconds of the receiver's clock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <queue>
#include <random>
#include <vector>

#include "support/sim_packet.hpp"

namespace varnik::test {

// Extra one-way delay added to the base delay, per packet.
struct JitterModel {
  enum class Kind { None, Uniform, Pareto };
  Kind kind = Kind::None;
  double spread_us = 0;     // Uniform: extra delay uniform in [0, spread]; Pareto: the scale
  double shape = 1.5;       // Pareto (Lomax) tail index: P(extra > x) = (1 + x / scale)^-shape
  double cap_us = 500'000;  // Pareto: no extra delay beyond this

  static JitterModel none() { return {}; }
  static JitterModel uniform(double spread_us) { return {Kind::Uniform, spread_us, 1.5, 500'000}; }
  static JitterModel pareto(double scale_us, double shape, double cap_us = 500'000) {
    return {Kind::Pareto, scale_us, shape, cap_us};
  }
};

// Which packets never arrive. Gilbert-Elliott: a good and a bad state with their own loss
// probabilities, switching before each packet.
struct LossModel {
  enum class Kind { None, Uniform, GilbertElliott };
  Kind kind = Kind::None;
  double probability = 0;  // Uniform: of each packet
  double good_to_bad = 0;  // Gilbert-Elliott transition probabilities per packet
  double bad_to_good = 1;
  double loss_in_good = 0;
  double loss_in_bad = 1;

  static LossModel none() { return {}; }
  static LossModel uniform(double probability) { return {Kind::Uniform, probability, 0, 1, 0, 1}; }
  // Bursts that lose every packet, `mean_burst` packets long on average, `average` of all packets.
  static LossModel bursty(double average, double mean_burst);
};

struct ChannelConfig {
  std::uint64_t seed = 1;
  double base_delay_us = 0;
  JitterModel jitter{};
  LossModel loss{};
  double reorder_probability = 0;  // a packet is held back by `reorder_delay_us` more
  double reorder_delay_us = 10'000;
  double duplicate_probability = 0;  // a packet also arrives a second time, with its own delay
  bool keep_order = false;           // a queue: no packet overtakes an earlier one
  bool down = false;                 // every packet is lost (an outage)
  // Nothing arrives before this time; what was due meanwhile arrives then, all at once (a path or
  // a receiver that stalled).
  std::uint64_t stalled_until_us = 0;
};

class SimChannel {
 public:
  // Seeds the generator from the configuration.
  explicit SimChannel(ChannelConfig config);

  // Puts a packet on the path at its send time: it is lost, or scheduled to arrive once or twice.
  void send(const SimPacket& packet);
  // Removes and returns, in arrival order, every packet that has arrived by `now_us`.
  std::vector<SimPacket> take_arrivals(std::uint64_t now_us);

  // The live configuration; changes apply to packets sent afterwards.
  ChannelConfig& config() noexcept { return config_; }
  const ChannelConfig& config() const noexcept { return config_; }

  // First arrival of each sequence number, or none when no copy arrived (yet).
  std::optional<std::uint64_t> first_arrival(std::uint32_t sequence) const noexcept;
  std::size_t sent() const noexcept { return sent_; }
  std::size_t lost() const noexcept { return lost_; }
  std::size_t duplicated() const noexcept { return duplicated_; }
  std::size_t in_flight() const noexcept { return in_flight_.size(); }

 private:
  struct Scheduled {
    std::uint64_t arrival_us;
    std::uint64_t order;
    SimPacket packet;
  };
  struct Later {
    bool operator()(const Scheduled& a, const Scheduled& b) const noexcept {
      return a.arrival_us != b.arrival_us ? a.arrival_us > b.arrival_us : a.order > b.order;
    }
  };

  double uniform() noexcept;  // [0, 1)
  bool decide_loss() noexcept;
  double draw_jitter_us() noexcept;
  void schedule(const SimPacket& packet);

  ChannelConfig config_;
  std::mt19937_64 rng_;
  bool bad_state_ = false;
  std::uint64_t order_ = 0;
  std::uint64_t last_arrival_ = 0;
  std::priority_queue<Scheduled, std::vector<Scheduled>, Later> in_flight_;
  std::vector<std::uint64_t> first_arrival_;  // 0: none yet (arrivals are stored as time + 1)
  std::size_t sent_ = 0;
  std::size_t lost_ = 0;
  std::size_t duplicated_ = 0;
};

}  // namespace varnik::test
