/*
 * Judges the relay from two timestamps alone: the state compares raw microseconds with the limits,
 * while the ages are cut to whole milliseconds.
 */
#include "akis/ag/relay_health.hpp"

namespace varnik::akis::ag {
namespace {

std::uint64_t elapsed_ms(std::int64_t now, std::int64_t since) noexcept {
  return now > since ? static_cast<std::uint64_t>(now - since) / 1000 : 0;
}

}  // namespace

RelayHealth relay_health_at(std::int64_t now, std::int64_t set_at,
                            std::optional<std::int64_t> last_registered) noexcept {
  RelayHealth health;
  health.since_set_ms = elapsed_ms(now, set_at);
  if (last_registered) health.since_registered_ms = elapsed_ms(now, *last_registered);
  // The sender's routing uses the same limit. A confirmation 15.9 s old still counts; at 16 s the
  // state becomes NoAnswer, not Registering, which needs a relay never confirmed since it was set.
  if (last_registered && now - *last_registered < kRelayConfirmationUs) {
    health.state = RelayRegistration::Registered;
  } else if (!last_registered && now - set_at < kRelayAnswerWaitUs) {
    health.state = RelayRegistration::Registering;
  } else {
    health.state = RelayRegistration::NoAnswer;
  }
  return health;
}

}  // namespace varnik::akis::ag
