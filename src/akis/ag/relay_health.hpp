#pragma once
// How the registration with the relay stands, as the page shows it beside the relay field. The
// sender registers every 5 s; the relay confirms each REGISTER it accepts and says nothing to one
// it refuses (a ticket it did not mint, an address that is not a relay), so silence is all that a
// wrong setting ever gets back.

#include <cstdint>
#include <optional>

namespace varnik::akis::ag {

// A confirmation stands this long: three REGISTERs may go unanswered before the relay counts as gone
// and the peers go direct again.
inline constexpr std::int64_t kRelayConfirmationUs = 16'000'000;
// How long a relay just set (or changed) may stay unconfirmed before it counts as not answering: two
// REGISTERs have gone out by then.
inline constexpr std::int64_t kRelayAnswerWaitUs = 10'000'000;

enum class RelayRegistration : std::uint8_t {
  Registering,  // set or changed less than kRelayAnswerWaitUs ago, nothing confirmed since
  Registered,   // confirmed less than kRelayConfirmationUs ago
  NoAnswer,     // neither
};

struct RelayHealth {
  RelayRegistration state = RelayRegistration::Registering;
  std::optional<std::uint64_t> since_registered_ms;  // none: nothing confirmed since the relay was set
  std::uint64_t since_set_ms = 0;  // since the relay was set or its address or ticket changed
  friend bool operator==(const RelayHealth&, const RelayHealth&) = default;
};

// The health at engine time `now` (microseconds) of a relay set or changed at `set_at` and last
// confirmed at `last_registered` (none: not since it was set). A time ahead of `now` counts as now.
// Pure; any thread; never allocates.
RelayHealth relay_health_at(std::int64_t now, std::int64_t set_at,
                            std::optional<std::int64_t> last_registered) noexcept;

}  // namespace varnik::akis::ag
