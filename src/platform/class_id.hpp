#pragma once
// Class identifiers in the byte order the host expects. On Windows a VST3 class id is a COM GUID:
// the declared bytes with the first group of four and the next two groups of two reversed. Linux
// hosts take the declared bytes as they are.

#include <array>
#include <cstdint>

namespace varnik::platform {

// Pure; any thread.
std::array<std::uint8_t, 16> class_id_for_host(const std::array<std::uint8_t, 16>& declared) noexcept;

// The COM GUID order, whatever the platform (for the Windows build and its tests).
constexpr std::array<std::uint8_t, 16> com_guid_order(const std::array<std::uint8_t, 16>& d) noexcept {
  return {d[3], d[2], d[1],  d[0],  d[5],  d[4],  d[7],  d[6],
          d[8], d[9], d[10], d[11], d[12], d[13], d[14], d[15]};
}

}  // namespace varnik::platform
