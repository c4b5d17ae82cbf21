#include "akis/ag/receive_path.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "akis/ag/engine_state.hpp"
#include "akis/wire/relay_frame.hpp"
#include "platform/socket_address_text.hpp"

namespace varnik::akis::ag {

using namespace wire;

namespace {
// A pong counts when it answers one of our last pings to its peer, sent within the last minute.
constexpr std::uint32_t kPongWindow = 64;
constexpr std::uint64_t kPongMaxAgeUs = 60'000'000;
}  // namespace

void ReceivePath::handle_datagram(common::Bytes datagram, const platform::SocketAddress& from) {
  const std::int64_t now = e_->now();
  bool via_relay = false;
  common::Bytes sealed = datagram;
  if (datagram.size() >= kRelayHeaderSize &&
      std::equal(kRelayMagic.begin(), kRelayMagic.end(), datagram.begin())) {
    {
      auto guard = e_->relay_lock.lock();
      if (!e_->relay.address || !platform::same_endpoint(*e_->relay.address, from)) {
        e_->drops.add(DropReason::RelayFrameFromStranger);  // silently
        return;
      }
    }
    const auto frame = classify_relay_frame(datagram);
    if (!frame) {
      e_->drops.add(DropReason::MalformedRelayFrame);
      return;
    }
    switch (frame->type) {
      case RelayFrameType::Deliver:
        sealed = frame->payload;
        via_relay = true;
        break;
      case RelayFrameType::Registered: {
        const auto answer = split_registered(*frame);
        auto guard = e_->relay_lock.lock();
        if (guard.broken()) return;
        RelayState& r = e_->relay;
        // It must echo the nonce of one of our latest REGISTERs (none before the first since the
        // relay was set or changed): anyone may send us a REGISTERED from the relay's address.
        const bool ours = answer && std::any_of(r.nonces.begin(), r.nonces.end(),
                                                [&](const auto& n) { return n && *n == answer->answers; });
        if (!ours) {
          e_->drops.add(DropReason::UnaskedRegistered);
          return;
        }
        if (!r.last_registered) e_->log("aktarici kaydi onaylandi: " + platform::to_text(from));
        r.last_registered = now;
        r.cookie = answer->cookie;
        return;
      }
      case RelayFrameType::Probe: {
        ProbeToken token{};
        std::copy(frame->payload.begin(), frame->payload.end(), token.begin());
        std::optional<RegisterNonce> nonce;
        {
          auto guard = e_->relay_lock.lock();
          if (!guard.broken()) nonce = e_->relay.nonces[0];
        }
        if (!nonce) {  // a PROBE before we registered answers nothing we asked
          e_->drops.add(DropReason::UnaskedRegistered);
          return;
        }
        std::array<std::uint8_t, kProbeReplySize> reply{};
        build_probe_reply_frame(e_->relay_id, token, *nonce, reply);
        e_->send(reply, from);
        return;
      }
      case RelayFrameType::RoomCard:
        if (const auto card = split_room_card(*frame)) {
          on_room_card(*card, now);
        } else {
          e_->drops.add(DropReason::MalformedRelayFrame);  // an index past its count
        }
        return;
      case RelayFrameType::RoomFull:
        if (const auto full = split_room_full(*frame)) {
          on_room_full(*full);
        } else {
          e_->drops.add(DropReason::MalformedRelayFrame);  // a reason we do not know
        }
        return;
      default:
        e_->drops.add(DropReason::UnexpectedRelayFrame);
        return;
    }
  }
  open_sealed(sealed, datagram.size(), from, via_relay, now);
}

void ReceivePath::on_room_card(const RoomCard& card, std::int64_t now) {
  RoomRoster::CardOutcome outcome = RoomRoster::CardOutcome::NoRoom;
  {
    auto guard = e_->room_lock.lock();
    if (guard.broken()) return;
    outcome = e_->room.on_card(card, now);
  }
  if (outcome == RoomRoster::CardOutcome::NoRoom) {
    e_->drops.add(DropReason::UnexpectedRelayFrame);
  } else if (outcome == RoomRoster::CardOutcome::UnopenedAgain) {
    e_->drops.add(DropReason::UnopenedCard);
  } else if (outcome == RoomRoster::CardOutcome::Unopened) {
    // Someone who knows the room's id but not its secret, or a card of a room we just left: a line
    // for each such sender (and at most one a second), the rest counted.
    e_->drops.add(DropReason::UnopenedCard);
    if (const auto line = e_->room_cards.admit("oda karti acilamadi: " + relay_id_to_text(card.id) + " (" +
                                                   std::to_string(card.card.size()) + " bayt)",
                                               common::LineThrottle::Clock::now()))
      e_->log(*line);
  }
}

void ReceivePath::on_room_full(const RoomFull& full) {
  bool ours = false;
  {
    auto guard = e_->room_lock.lock();
    if (guard.broken()) return;
    ours = e_->room.on_full(full);
  }
  if (!ours) {
    e_->drops.add(DropReason::UnexpectedRelayFrame);
    return;
  }
  const char* why =
      full.why == RoomFullWhy::Members ? "odada yer yok (uyeler dolu)" : "aktaricida oda yeri yok";
  if (const auto line = e_->room_cards.admit(std::string("oda karti kabul edilmedi: ") + why,
                                             common::LineThrottle::Clock::now()))
    e_->log(*line);
}

void ReceivePath::open_sealed(common::Bytes sealed, std::size_t datagram_size,
                              const platform::SocketAddress& from, bool via_relay, std::int64_t now) {
  auto guard = e_->peer_lock.lock();  // a broken lock is used as if sound
  PeerTable& peers = e_->peers;

  // Exact address first, then the same IP on another port, then everyone else; at most 16 tries.
  // Each pass is tried before the next is looked for: a known peer costs one comparison per peer
  // ahead of it and one open.
  std::size_t tried = 0;
  for (int pass = 0; pass < 3 && tried < kMaxCandidatePeers; ++pass) {
    for (std::size_t i = 0; i < peers.size() && tried < kMaxCandidatePeers; ++i) {
      Peer& p = peers[i];
      if (!p.paired) continue;
      const bool exact = platform::same_endpoint(p.current_address, from);
      const bool same_ip = !exact && platform::same_ip(p.current_address, from);
      if (!((pass == 0 && exact) || (pass == 1 && same_ip) || (pass == 2 && !exact && !same_ip))) continue;
      ++tried;
      const auto opened = p.opener.open(sealed, plaintext_);
      if (opened.ok()) {
        handle_plaintext(p, common::Bytes(plaintext_.data(), opened.value()), from, via_relay, now);
        return;
      }
      const sifre::OpenError error = opened.error();
      if ((error == sifre::OpenError::Foreign || error == sifre::OpenError::Newer) && (exact || same_ip)) {
        const bool newer = error == sifre::OpenError::Newer;
        auto& counter = newer ? p.control->newer_version_count : p.control->older_version_count;
        if (counter.fetch_add(1) == 0) {
          e_->log("es " + *p.kimlik +
                  (newer ? " bizden YENI surum; guncellememiz gerekiyor" : " ESKI surum paketi yolluyor"));
        }
      }
    }
  }
  e_->drops.add(DropReason::Undecodable);
  if (undecodable_logged_ < kMaxUndecodableLines) {
    ++undecodable_logged_;
    e_->log("cozulemeyen paket: " + platform::to_text(from) + " (" + std::to_string(datagram_size) +
            " bayt)");
  }
}

void ReceivePath::handle_plaintext(Peer& p, common::Bytes plaintext, const platform::SocketAddress& from,
                                   bool via_relay, std::int64_t now) {
  // Only the peer can seal for this pair, and the window took the packet as new: its source is
  // where the peer is now. Audio goes there once a pong from it proves it.
  if (!via_relay && !platform::same_endpoint(p.current_address, from)) {
    e_->log("es " + *p.kimlik + " adresi ogrenildi: " + platform::to_text(p.current_address) + " -> " +
            platform::to_text(from));
    p.current_address = from;
    p.last_direct_pong.reset();
    p.probe_from = p.next_direct_ping = now;
  } else if (!via_relay && p.next_direct_ping == std::numeric_limits<std::int64_t>::max()) {
    p.probe_from = p.next_direct_ping = now;  // we had stopped pinging it: it is back
  }
  const std::uint64_t now_us = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  p.control->last_rx_us.store(now_us, std::memory_order_relaxed);

  const ParsedPlaintext parsed = parse_plaintext(plaintext);
  const auto queue_frame = [&](const auto& audio) {
    if (!p.packet_queue) {
      e_->drops.add(DropReason::NoPlayer);
      return;
    }
    if (!p.packet_queue->try_push_with(
            [&](ReceivedFrame& f) noexcept { fill_received_frame(f, audio, now_us); }))
      e_->drops.add(DropReason::PacketQueueFull);
  };
  if (const auto* audio = std::get_if<AudioPlaintext>(&parsed)) {
    queue_frame(*audio);
  } else if (const auto* pcm = std::get_if<PcmPlaintext>(&parsed)) {
    queue_frame(*pcm);
  } else if (const auto* ping = std::get_if<PingPlaintext>(&parsed)) {
    if (via_relay && !p.relay_id) {  // no way to answer through the relay
      e_->drops.add(DropReason::UnanswerablePing);
      return;
    }
    const auto pong = build_pong_plaintext(*ping);
    std::array<std::uint8_t, kPingSize + sifre::kSealOverhead> sealed{};
    p.sealer.seal(pong, sealed);
    if (via_relay) {
      std::array<std::uint8_t, kRelayAddressedHeaderSize + sealed.size()> frame{};
      build_forward_frame(*p.relay_id, sealed, frame);
      e_->send(frame, from);
    } else {
      e_->send(sealed, from);
    }
  } else if (const auto* pong = std::get_if<PongPlaintext>(&parsed)) {
    // The answer to one of our recent pings to this peer, or nothing.
    const bool ours = pong->number <= p.last_ping_number && p.last_ping_number - pong->number < kPongWindow &&
                      pong->time_us <= now_us && now_us - pong->time_us < kPongMaxAgeUs;
    if (!ours) {
      e_->drops.add(DropReason::StalePong);
      return;
    }
    if (!via_relay) p.last_direct_pong = now;
    if (via_relay == p.via_relay) {
      p.control->rtt_us.store(now_us > pong->time_us ? now_us - pong->time_us : 0, std::memory_order_relaxed);
    }
  } else {
    e_->drops.add(DropReason::MalformedPlaintext);
  }
}

}  // namespace varnik::akis::ag
