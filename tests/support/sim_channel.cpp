/*
 * Decides the fate of each sent packet at send time: lost, or queued with its final arrival time,
 * possibly twice. Queued packets wait in a heap ordered by arrival, then by scheduling order,
 * until take_arrivals drains those that are due. Every random choice draws from the one generator,
 * and a disabled feature draws nothing, so switching one setting on shifts the draws of all that
 * follow.
 */
#include "support/sim_channel.hpp"

#include <algorithm>
#include <cmath>

namespace varnik::test {

LossModel LossModel::bursty(double average, double mean_burst) {
  // The bad state lasts `mean_burst` packets on average and holds `average` of the time.
  LossModel m;
  m.kind = Kind::GilbertElliott;
  m.bad_to_good = 1.0 / std::max(mean_burst, 1.0);
  // Balances the two transitions so that the bad state holds `average` of the time. For average
  // 0.1 and mean burst 4, leaving is 0.25 and entering 0.1 * 0.25 / 0.9 = 0.0278, and 0.0278 /
  // (0.0278 + 0.25) = 0.1.
  m.good_to_bad = average * m.bad_to_good / std::max(1.0 - average, 1e-9);
  m.loss_in_good = 0;
  m.loss_in_bad = 1;
  return m;
}

SimChannel::SimChannel(ChannelConfig config) : config_(config), rng_(config.seed) {}

double SimChannel::uniform() noexcept {
  return static_cast<double>(rng_() >> 11) * 0x1.0p-53;
}

bool SimChannel::decide_loss() noexcept {
  switch (config_.loss.kind) {
    case LossModel::Kind::None:
      return false;
    case LossModel::Kind::Uniform:
      return uniform() < config_.loss.probability;
    case LossModel::Kind::GilbertElliott: {
      const double u = uniform();
      // The state moves first, then the new state's loss probability applies, so the packet that
      // enters the bad state already suffers from it.
      bad_state_ = bad_state_ ? u >= config_.loss.bad_to_good : u < config_.loss.good_to_bad;
      return uniform() < (bad_state_ ? config_.loss.loss_in_bad : config_.loss.loss_in_good);
    }
  }
  return false;
}

double SimChannel::draw_jitter_us() noexcept {
  const JitterModel& j = config_.jitter;
  switch (j.kind) {
    case JitterModel::Kind::None:
      return 0;
    case JitterModel::Kind::Uniform:
      return uniform() * j.spread_us;
    case JitterModel::Kind::Pareto: {
      const double u = 1.0 - uniform();  // (0, 1]
      // Inverts the tail formula: scale 1000, shape 1.5 and u = 0.125 give 1000 * (4 - 1) = 3000
      // µs.
      return std::min(j.spread_us * (std::pow(u, -1.0 / j.shape) - 1.0), j.cap_us);
    }
  }
  return 0;
}

void SimChannel::schedule(const SimPacket& packet) {
  double delay = config_.base_delay_us + draw_jitter_us();
  if (config_.reorder_probability > 0 && uniform() < config_.reorder_probability)
    delay += config_.reorder_delay_us;
  std::uint64_t arrival = packet.send_us + static_cast<std::uint64_t>(std::llround(std::max(delay, 0.0)));
  if (config_.keep_order) arrival = std::max(arrival, last_arrival_);
  // Tracked even without keep_order, so that turning it on mid-run still respects packets already
  // scheduled.
  last_arrival_ = std::max(last_arrival_, arrival);
  Scheduled s{arrival, order_++, packet};
  s.packet.arrival_us = arrival;
  in_flight_.push(std::move(s));
}

void SimChannel::send(const SimPacket& packet) {
  ++sent_;
  if (config_.down || decide_loss()) {
    ++lost_;
    return;
  }
  schedule(packet);
  if (config_.duplicate_probability > 0 && uniform() < config_.duplicate_probability) {
    ++duplicated_;
    schedule(packet);
  }
}

std::vector<SimPacket> SimChannel::take_arrivals(std::uint64_t now_us) {
  std::vector<SimPacket> out;
  if (now_us < config_.stalled_until_us) return out;
  while (!in_flight_.empty() && in_flight_.top().arrival_us <= now_us) {
    // priority_queue::top is const; the packet is copied out before the pop.
    SimPacket p = in_flight_.top().packet;
    in_flight_.pop();
    p.arrival_us = std::max(p.arrival_us, config_.stalled_until_us);
    if (first_arrival_.size() <= p.sequence) first_arrival_.resize(p.sequence + 1, 0);
    // The heap yields the earliest copy first, so a later duplicate leaves the recorded time
    // alone.
    if (first_arrival_[p.sequence] == 0) first_arrival_[p.sequence] = p.arrival_us + 1;
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<std::uint64_t> SimChannel::first_arrival(std::uint32_t sequence) const noexcept {
  if (sequence >= first_arrival_.size() || first_arrival_[sequence] == 0) return std::nullopt;
  return first_arrival_[sequence] - 1;
}

}  // namespace varnik::test
