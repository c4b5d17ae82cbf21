#include "relay/relay_core.hpp"

#include <algorithm>
#include <cstring>

#include "relay/probe_token.hpp"
#include "relay/source_bytes.hpp"
#include "relay/ticket.hpp"

namespace varnik::relay {
namespace {

using akis::wire::RelayFrameType;

// FNV-1a over the source's bytes.
std::size_t hash_address(const platform::SocketAddress& a) noexcept {
  std::size_t h = 1469598103934665603ull;
  const SourceBytes source = source_bytes(a);
  for (const auto b : source.view())
    h = (h ^ b) * 1099511628211ull;
  return h;
}

}  // namespace

std::size_t RelayCore::IdHash::operator()(const akis::wire::RelayId& id) const noexcept {
  std::uint64_t v = 0;
  std::memcpy(&v, id.data(), sizeof v);
  return static_cast<std::size_t>(v * 0x9E3779B97F4A7C15ull);
}

std::size_t RelayCore::AddressHash::operator()(const platform::SocketAddress& address) const noexcept {
  return hash_address(address);
}

RelayCore::RelayCore(const RelayKey& key, const RelaySettings& settings)
    : key_(key), settings_(settings), source_buckets_(std::max<std::size_t>(settings.source_buckets, 1)) {
  by_id_.reserve(settings_.max_registrations);
  by_address_.reserve(settings_.max_registrations);
}

bool RelayCore::take(Bucket& bucket, double rate, double burst, std::int64_t now_micros) noexcept {
  if (bucket.at_micros < 0) {
    bucket.tokens = burst;
  } else if (now_micros > bucket.at_micros) {
    bucket.tokens =
        std::min(burst, bucket.tokens + rate * static_cast<double>(now_micros - bucket.at_micros) / 1e6);
  }
  bucket.at_micros = std::max(bucket.at_micros, now_micros);
  if (bucket.tokens < 1.0) return false;
  bucket.tokens -= 1.0;
  return true;
}

std::optional<Outgoing> RelayCore::drop(Drop why) noexcept {
  ++counters_.drops[static_cast<std::size_t>(why)];
  return std::nullopt;
}

std::optional<Outgoing> RelayCore::send(const platform::SocketAddress& to, std::size_t size) noexcept {
  if (size == 0) return std::nullopt;
  return Outgoing{to, common::Bytes(out_.data(), size)};
}

RelayCore::Registration* RelayCore::live(const akis::wire::RelayId& id, std::int64_t now_micros) {
  const auto it = by_id_.find(id);
  if (it == by_id_.end()) return nullptr;
  if (now_micros - it->second.renewed_micros >= kRegistrationLifeMicros) {
    forget(id, it->second.address);
    by_id_.erase(it);
    return nullptr;
  }
  return &it->second;
}

void RelayCore::forget(const akis::wire::RelayId& id, const platform::SocketAddress& address) {
  const auto at = by_address_.find(address);
  if (at != by_address_.end() && at->second == id) by_address_.erase(at);
}

void RelayCore::sweep(std::int64_t now_micros) {
  std::erase_if(by_id_, [&](const auto& entry) {
    const bool lapsed = now_micros - entry.second.renewed_micros >= kRegistrationLifeMicros;
    if (lapsed) forget(entry.first, entry.second.address);
    return lapsed;
  });
}

std::optional<Outgoing> RelayCore::handle(common::Bytes datagram, const platform::SocketAddress& from,
                                          std::int64_t now_micros, std::int64_t now_seconds) {
  const auto frame = akis::wire::classify_relay_frame(datagram);
  if (!frame) return drop(Drop::NotARelayFrame);
  const auto addressed = akis::wire::split_addressed(*frame);
  if (!addressed) return drop(Drop::NotForARelay);
  Bucket& source = source_buckets_[hash_address(from) % source_buckets_.size()];
  if (!take(source, settings_.source_rate, settings_.source_burst, now_micros))
    return drop(Drop::SourceOverBudget);
  switch (frame->type) {
    case RelayFrameType::Register:
      return on_register(*addressed, datagram.size(), from, now_micros, now_seconds);
    case RelayFrameType::ProbeReply:
      return on_probe_reply(*addressed, from, now_micros, now_seconds);
    case RelayFrameType::Forward:
      return on_forward(*addressed, from, now_micros);
    default:
      return drop(Drop::NotForARelay);
  }
}

std::optional<Outgoing> RelayCore::on_register(const akis::wire::AddressedPayload& p, std::size_t size,
                                               const platform::SocketAddress& from, std::int64_t now_micros,
                                               std::int64_t now_seconds) {
  if (!settings_.open_mode && check_ticket(key_, p.rest, now_seconds).check != TicketCheck::Valid)
    return drop(Drop::BadTicket);
  if (Registration* r = live(p.id, now_micros); r != nullptr && r->address == from) {
    r->renewed_micros = now_micros;  // a renewal from the proven address
    ++counters_.registered;
    return send(from, akis::wire::build_registered_frame(out_));
  }
  // A new id, or a known id from a new address: the address proves itself first.
  if (size < akis::wire::kProbeSize) return drop(Drop::TooSmallToProbe);
  ++counters_.probes;
  return send(from, akis::wire::build_probe_frame(probe_token(key_, p.id, from, now_seconds), out_));
}

std::optional<Outgoing> RelayCore::on_probe_reply(const akis::wire::AddressedPayload& p,
                                                  const platform::SocketAddress& from,
                                                  std::int64_t now_micros, std::int64_t now_seconds) {
  akis::wire::ProbeToken token{};
  if (p.rest.size() != token.size()) return drop(Drop::WrongProbe);
  std::copy_n(p.rest.begin(), token.size(), token.begin());
  if (!probe_token_matches(key_, p.id, from, now_seconds, token)) return drop(Drop::WrongProbe);
  Registration* r = live(p.id, now_micros);
  if (r == nullptr) {
    if (by_id_.size() >= settings_.max_registrations) sweep(now_micros);
    if (by_id_.size() >= settings_.max_registrations) return drop(Drop::TableFull);
    r = &by_id_[p.id];
  } else {
    forget(p.id, r->address);  // moved: its old address no longer speaks for it
  }
  r->address = from;
  by_address_[from] = p.id;
  r->renewed_micros = now_micros;
  ++counters_.registered;
  return send(from, akis::wire::build_registered_frame(out_));
}

std::optional<Outgoing> RelayCore::on_forward(const akis::wire::AddressedPayload& p,
                                              const platform::SocketAddress& from, std::int64_t now_micros) {
  // The sender must hold a live registration at this very address.
  const auto sender = by_address_.find(from);
  const Registration* source = sender != by_address_.end() ? live(sender->second, now_micros) : nullptr;
  if (source == nullptr || !(source->address == from)) return drop(Drop::UnregisteredSource);
  Registration* destination = live(p.id, now_micros);
  if (destination == nullptr) return drop(Drop::UnknownDestination);
  if (!take(destination->destination_budget, settings_.destination_rate, settings_.destination_burst,
            now_micros))
    return drop(Drop::DestinationOverBudget);
  ++counters_.delivered;
  return send(destination->address, akis::wire::build_deliver_frame(p.rest, out_));
}

}  // namespace varnik::relay
