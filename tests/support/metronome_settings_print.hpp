#pragma once
// How test failures show a metronome settings record.

#include <ostream>

#include "instance/metronome_settings.hpp"

namespace varnik::instance {

inline void PrintTo(const MetronomeSettings& s, std::ostream* os) {
  *os << "{baslangic " << s.baslangic << ", fark " << s.fark << ", kayma " << s.kayma << ", bpm " << s.bpm
      << ", olcu " << s.olcu << ", ses " << s.ses << ", enabled " << s.enabled << "}";
}

}  // namespace varnik::instance
