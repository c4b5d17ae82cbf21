#pragma once
// An instance's identity and what two identities share. Each instance has an X25519 key pair; its
// public key is what invite codes and room cards carry (as `anahtar`), its secret key never leaves
// the instance. Two instances derive, each from its own pair and the other's public key, one key
// for each direction (libsodium's crypto_kx): the one whose public key is the smaller in byte order
// takes the client's role. So a packet sealed for one peer opens for that peer only, and nobody who
// holds public keys alone can seal as anyone.
//
// The participant id (`uye`) is the first 8 bytes of BLAKE2b-256 of the public key: nobody can
// claim another's without that other's secret key.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sifre/sealed_packet.hpp"

namespace varnik::sifre {

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSecretKeySize = 32;
inline constexpr std::size_t kParticipantIdSize = 8;
inline constexpr std::size_t kParticipantIdTextSize = 2 * kParticipantIdSize;

using PublicKey = Key;  // the same 32 bytes and text form as every key
using SecretKey = std::array<std::uint8_t, kSecretKeySize>;
using ParticipantId = std::array<std::uint8_t, kParticipantIdSize>;

struct Identity {
  PublicKey public_key{};
  SecretKey secret_key{};
};

// The keys of one pair, as this side uses them.
struct PairKeys {
  Key receive{};   // opens what the peer sealed for us
  Key transmit{};  // seals what we send to the peer
};

// A fresh key pair from the system's random source; none when it failed. Any thread but the audio
// thread; never allocates.
std::optional<Identity> make_identity() noexcept;

// The identity of a secret key (the public key worked out from it). Pure; any thread; no allocation.
Identity identity_from_secret(const SecretKey& secret) noexcept;

// Our keys with the peer of `peer`; none when `peer` is our own public key or not a usable X25519
// point. Pure; any thread; never allocates.
std::optional<PairKeys> pair_keys(const Identity& own, const PublicKey& peer) noexcept;

// The participant id of `key`, and as 16 lower-case hex digits. Pure; any thread; the text form
// allocates.
ParticipantId participant_id(const PublicKey& key) noexcept;
std::string participant_id_text(const PublicKey& key);

// Whether `uye` is the participant id text of `key` (lower-case hex, exactly). Pure; any thread;
// allocates.
bool participant_id_matches(std::string_view uye, const PublicKey& key);

}  // namespace varnik::sifre
