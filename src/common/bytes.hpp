/*
 * Builds values from bytes and takes them apart again with shifts, so the result depends neither
 * on the byte order of the machine nor on the alignment of the pointer. The little-endian pair is
 * generic and passes through an unsigned integer as wide as the value; the big-endian functions
 * are fixed to 16 and 32 bits.
 */
#pragma once
// Byte-order helpers for the wire formats. Our own formats are little-endian; STUN is big-endian.
// All functions are pure, callable from any thread, never allocate, and take pointers that the
// caller has already checked to hold enough bytes.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace varnik::common {

using Bytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

template <typename T>
T load_le(const std::uint8_t* p) noexcept;
template <typename T>
void store_le(std::uint8_t* p, T value) noexcept;

std::uint16_t load_be16(const std::uint8_t* p) noexcept;
std::uint32_t load_be32(const std::uint8_t* p) noexcept;
void store_be16(std::uint8_t* p, std::uint16_t value) noexcept;
void store_be32(std::uint8_t* p, std::uint32_t value) noexcept;

// ---------------------------------------------------------------------------------------------

namespace detail {
// A size of 3, 5, 6 or 7 falls through to the 64-bit type, and std::bit_cast then refuses to
// compile because the sizes differ.
template <typename T>
using UnsignedOfSize =
    std::conditional_t<sizeof(T) == 1, std::uint8_t,
                       std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                          std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;
}  // namespace detail

template <typename T>
T load_le(const std::uint8_t* p) noexcept {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8);
  using U = detail::UnsignedOfSize<T>;
  U u = 0;
  // Byte i lands at bit 8 * i: the bytes 34 12 read as 16 bits give 0x34 | 0x12 << 8 = 0x1234.
  for (std::size_t i = 0; i < sizeof(T); ++i)
    u = static_cast<U>(u | static_cast<U>(U{p[i]} << (8 * i)));
  return std::bit_cast<T>(u);
}

template <typename T>
void store_le(std::uint8_t* p, T value) noexcept {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8);
  using U = detail::UnsignedOfSize<T>;
  const U u = std::bit_cast<U>(value);
  for (std::size_t i = 0; i < sizeof(T); ++i)
    p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

inline std::uint16_t load_be16(const std::uint8_t* p) noexcept {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t load_be32(const std::uint8_t* p) noexcept {
  // The bytes are widened before the shift, because p[0] promoted to int would run into the sign
  // bit from 0x80 up.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline void store_be16(std::uint8_t* p, std::uint16_t value) noexcept {
  p[0] = static_cast<std::uint8_t>(value >> 8);
  p[1] = static_cast<std::uint8_t>(value);
}
inline void store_be32(std::uint8_t* p, std::uint32_t value) noexcept {
  // High half first: 0x01020304 is written as 01 02 03 04.
  store_be16(p, static_cast<std::uint16_t>(value >> 16));
  store_be16(p + 2, static_cast<std::uint16_t>(value));
}

}  // namespace varnik::common
