/*
 * Asks the host for its name over VST3 and returns it as UTF-8, without control characters and at
 * most kMaxHostNameBytes long. A missing context, interface or name gives an empty string.
 */
#include "vst/host_name.hpp"

#include <algorithm>
#include <cstdint>

#include "common/text16.hpp"
#include "pluginterfaces/vst/ivsthostapplication.h"

namespace varnik::vst {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// The length of the UTF-8 sequence `lead` starts, 1 for a byte that starts none.
std::size_t sequence_length(std::uint8_t lead) noexcept {
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

bool is_control(std::string_view character) noexcept {
  const auto b = static_cast<std::uint8_t>(character[0]);
  if (b < 0x20 || b == 0x7F) return true;
  // C1: U+0080 to U+009F, written C2 80 to C2 9F.
  return character.size() == 2 && b == 0xC2 && static_cast<std::uint8_t>(character[1]) < 0xA0;
}

}  // namespace

std::string host_name_of(FUnknown* context) {
  if (context == nullptr) return {};
  IHostApplication* host = nullptr;
  if (context->queryInterface(IHostApplication::iid, reinterpret_cast<void**>(&host)) != kResultOk ||
      host == nullptr) {
    return {};
  }
  String128 name{};
  const bool told = host->getName(name) == kResultOk;
  // Gives back the reference queryInterface added, before the early return so that a failed
  // getName does not leak it.
  host->release();
  if (!told) return {};
  name[127] = 0;
  return clean_host_name(common::from_utf16(name, 128));
}

std::string clean_host_name(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    // A sequence cut off by the end of the text is shortened to what remains: a lead byte E2 in
    // last place gives 1, not 3.
    const std::size_t n = std::min(sequence_length(static_cast<std::uint8_t>(utf8[i])), utf8.size() - i);
    const std::string_view character = utf8.substr(i, n);
    i += n;
    if (is_control(character)) continue;
    // Stops at a whole character: with one byte of room left, a two-byte character ends the name
    // rather than being split.
    if (out.size() + n > kMaxHostNameBytes) break;
    out += character;
  }
  return out;
}

}  // namespace varnik::vst
