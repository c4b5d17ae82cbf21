/*
 * Gives the declared class id in the byte order com_guid_order produces.
 */
#include "platform/class_id.hpp"

namespace varnik::platform {

std::array<std::uint8_t, 16> class_id_for_host(const std::array<std::uint8_t, 16>& declared) noexcept {
  return com_guid_order(declared);
}

}  // namespace varnik::platform
