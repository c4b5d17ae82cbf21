#include "akis/ag/stream_engine.hpp"

#include <algorithm>
#include <cmath>

#include "akis/ag/discovery.hpp"
#include "akis/ag/engine_state.hpp"
#include "akis/ag/engine_threads.hpp"
#include "akis/ag/peer_address.hpp"
#include "akis/ag/peer_control.hpp"
#include "akis/ag/peer_places.hpp"
#include "common/audio_floors.hpp"
#include "platform/clock.hpp"
#include "platform/random.hpp"
#include "platform/socket_address_text.hpp"
#include "platform/thread.hpp"
#include "sifre/key_text.hpp"

namespace varnik::akis::ag {
namespace {

constexpr auto kReceiveTimeout = std::chrono::milliseconds(200);

float clamp_gain(float g) noexcept {
  return std::isnan(g) ? 0.0f : std::clamp(g, 0.0f, kMaxPeerGain);
}
float clamp_pan(float p) noexcept {
  return std::isnan(p) ? 0.0f : std::clamp(p, -1.0f, 1.0f);
}

// Keeps `p`'s replay window for its key, in case the peer comes back. Under the peer lock.
void remember_opener(EngineShared& e, const Peer& p) {
  if (!p.paired) return;
  std::erase_if(e.remembered_openers, [&](const auto& entry) { return entry.first == p.key; });
  if (e.remembered_openers.size() >= kRememberedOpeners)
    e.remembered_openers.erase(e.remembered_openers.begin());
  e.remembered_openers.emplace_back(p.key, p.opener);
}

// The window last kept for `key`, taken out of the memory; none when there is none. Under the peer lock.
std::optional<sifre::PacketOpener> recall_opener(EngineShared& e, const sifre::PublicKey& key) {
  const auto it = std::find_if(e.remembered_openers.begin(), e.remembered_openers.end(),
                               [&](const auto& entry) { return entry.first == key; });
  if (it == e.remembered_openers.end()) return std::nullopt;
  sifre::PacketOpener opener = it->second;
  e.remembered_openers.erase(it);
  return opener;
}

// Gives `p` the keys of its pair with `own`, and a path to prove afresh. False (and `p` unpaired:
// nothing is sent to it or taken from it) when there are none. Under the peer lock.
bool key_peer(Peer& p, const sifre::Identity& own, std::int64_t now) {
  const auto keys = sifre::pair_keys(own, p.key);
  p.paired = keys.has_value();
  const sifre::PairKeys k = keys.value_or(sifre::PairKeys{});
  p.opener = sifre::PacketOpener(k.receive);
  p.sealer = sifre::PacketSealer(k.transmit, static_cast<std::uint64_t>(platform::wall_clock_micros()));
  p.last_direct_pong.reset();
  p.probe_from = now;
  p.next_direct_ping = now;
  return p.paired;
}

}  // namespace

common::Result<std::shared_ptr<StreamEngine>, std::string> StreamEngine::start(log::Sink log_sink) {
  return start(std::move(log_sink), settings_from_environment());
}

common::Result<std::shared_ptr<StreamEngine>, std::string> StreamEngine::start(
    log::Sink log_sink, const EngineSettings& settings) {
  auto socket = platform::UdpSocket::bind_any_ipv4();
  if (!socket.ok()) return socket.error();
  const auto local = socket.value().local_address();
  const std::uint16_t port = local ? std::visit([](const auto& a) { return a.port; }, *local) : 0;

  // The receiver sees the stop flag only between reads: without the time-out it could never end.
  if (!socket.value().set_read_timeout(kReceiveTimeout)) {
    return std::string("UDP soketine okuma zaman asimi konamadi");
  }

  const std::optional<sifre::Identity> identity =
      settings.identity ? settings.identity : sifre::make_identity();
  wire::RelayId relay_id{};
  if (!identity || !platform::fill_random(relay_id)) {
    return std::string("isletim sistemi rastgele sayi uretemedi");
  }

  std::shared_ptr<StreamEngine> engine(new StreamEngine());
  engine->local_port_ = port;
  engine->shared_ =
      std::make_shared<EngineShared>(std::move(socket).value(), std::move(log_sink),
                                     settings.clock ? settings.clock : &platform::monotonic_micros, *identity,
                                     !settings.identity, relay_id, settings.test_hook);
  try {
    engine->receiver_ =
        platform::start_named_thread("varnik-akis-alici", [s = engine->shared_] { run_receiver(s); });
    engine->sender_ =
        platform::start_named_thread("varnik-akis-gonderici", [s = engine->shared_] { run_sender(s); });
    engine->discovery_ = start_discovery(engine->shared_, settings, port);
  } catch (const std::exception& e) {
    return std::string(e.what());  // the handle's destructor stops whatever did start
  }
  return engine;
}

StreamEngine::~StreamEngine() {
  if (!shared_) return;
  shared_->stop.store(true);
  shared_->discovery->stop();
  shared_->sender_wake->unpark();
  // The receiver would see the stop only at the end of its read time-out: a datagram to our own
  // port ends the read now.
  const std::array<std::uint8_t, 1> wake{0};
  shared_->socket.send_to(wake, platform::Ipv4Endpoint{{127, 0, 0, 1}, local_port_});
  if (sender_.joinable()) sender_.join();
  if (receiver_.joinable()) receiver_.join();
  if (discovery_.thread.joinable()) let_linger(std::move(discovery_));
}

std::optional<platform::Ipv4Endpoint> StreamEngine::external_address() const {
  return shared_->discovery->found().external_address;
}
std::optional<std::string> StreamEngine::lan_address() const {
  return shared_->discovery->found().lan_address;
}
NatKind StreamEngine::nat_kind() const {
  return shared_->discovery->found().nat_kind;
}
std::uint64_t StreamEngine::discovery_version() const noexcept {
  return shared_->discovery->version();
}

std::string StreamEngine::local_key_text() const {
  auto guard = shared_->peer_lock.lock();
  return sifre::key_to_text(shared_->identity.public_key);
}
std::string StreamEngine::participant_id_text() const {
  auto guard = shared_->peer_lock.lock();
  return sifre::participant_id_text(shared_->identity.public_key);
}
bool StreamEngine::identity_is_fresh() const {
  auto guard = shared_->peer_lock.lock();
  return shared_->identity_fresh;
}

void StreamEngine::set_identity(const sifre::Identity& identity, bool fresh) {
  EngineShared& e = *shared_;
  auto guard = e.peer_lock.lock();
  const bool same = e.identity.public_key == identity.public_key;
  e.identity_fresh = fresh;
  if (same) return;
  e.identity = identity;
  e.remembered_openers.clear();  // every pair key changes
  const std::int64_t now = e.now();
  for (Peer& p : e.peers)
    key_peer(p, e.identity, now);
  e.log("kimlik anahtari degisti: uye " + sifre::participant_id_text(identity.public_key));
  e.sender_wake->unpark();
}
std::string StreamEngine::relay_id_text() const {
  return wire::relay_id_to_text(shared_->relay_id);
}

common::Result<std::unique_ptr<AudioEndpoint>, std::string> StreamEngine::create_audio_endpoint(
    std::uint32_t sample_rate, std::size_t max_block, std::size_t channels) {
  EngineShared& e = *shared_;
  max_block = common::floor_max_block(max_block);
  sample_rate = common::floor_sample_rate(sample_rate);
  auto changes = std::make_shared<PlayerChangeQueue>();
  auto retired = std::make_shared<RetiredPlayerQueue>();
  auto outgoing = std::make_shared<gonderici::OutgoingFrameQueue>();
  auto encoder = gonderici::create_opus_encoder(channels);
  if (!encoder.ok()) return encoder.error();
  AudioEndpointParts parts;
  parts.sender =
      std::make_unique<gonderici::FrameSender>(std::move(encoder).value(), channels, sample_rate, max_block);
  parts.alive = std::make_shared<std::atomic<bool>>(true);

  {
    // The registration is replaced before the peer lock is released: a peer added meanwhile would
    // otherwise go to the old endpoint and stay silent in the new one.
    auto guard = e.peer_lock.lock();
    if (guard.broken()) return std::string("es listesi kilitli");
    std::vector<std::shared_ptr<PeerPacketQueue>> queues;
    for (std::size_t i = 0; i < e.peers.size() && i < kMaxPlayers; ++i) {
      const Peer& p = e.peers[i];
      auto queue = std::make_shared<PeerPacketQueue>();
      auto player = create_peer_player(p.kimlik, queue, p.control, max_block, sample_rate);
      if (!player.ok()) return player.error();
      queues.push_back(std::move(queue));
      parts.players.push_back(std::move(player).value());
    }
    auto registration = e.registration_lock.lock();
    if (registration.broken()) return std::string("kilit");
    {
      // The way back is replaced with the way there, so that a change queued from now on is paired
      // with the queue its returns come back on.
      auto back = e.retired_lock.lock();
      if (back.broken()) return std::string("kilit");
      e.retired = retired;
    }
    e.registration = Registration{changes, max_block, sample_rate, parts.alive};
    e.mix->block_us.store(0);  // the new endpoint measures its host's blocks afresh
    // Only the first kMaxPlayers peers in table order are heard, here as when peers are added.
    for (std::size_t i = 0; i < e.peers.size(); ++i)
      e.peers[i].packet_queue = i < queues.size() ? std::move(queues[i]) : nullptr;
  }
  e.hook(EngineHookPoint::EndpointRegistered);
  {
    auto guard = e.outgoing_lock.lock();
    if (guard.broken()) return std::string("kilit");
    e.outgoing = outgoing;
  }
  parts.changes = std::move(changes);
  parts.retired = std::move(retired);
  parts.outgoing = std::move(outgoing);
  parts.sender_wake = e.sender_wake;
  parts.latency_mode = e.latency_mode;
  parts.uncompressed = e.uncompressed;
  parts.mix = e.mix;
  parts.clock = e.clock;
  parts.start_us = e.start;
  parts.max_block = max_block;
  parts.sample_rate = sample_rate;
  return std::make_unique<AudioEndpoint>(std::move(parts));
}

std::shared_ptr<PeerControl> StreamEngine::add_or_update_peer(const PeerSpec& spec) {
  EngineShared& e = *shared_;
  const auto refuse = [&](const std::string& why) -> std::shared_ptr<PeerControl> {
    if (const auto line = e.refused_peers.admit("es " + spec.kimlik + " eklenmedi: " + why,
                                                common::LineThrottle::Clock::now()))
      e.log(*line);
    return nullptr;
  };
  if (const auto why = refused_peer_address(spec.address, {local_port_, lan_address(), external_address()}))
    return refuse(platform::to_text(spec.address) + " tek bir makinenin adresi degil (" + *why + ")");
  auto guard = e.peer_lock.lock();
  if (!sifre::pair_keys(e.identity, spec.key))
    return refuse("anahtari bizim anahtarimiz ya da kullanilamiyor");
  // One table entry per key: two would seal under one pair key with counters of their own.
  if (std::any_of(e.peers.begin(), e.peers.end(),
                  [&](const Peer& p) { return p.key == spec.key && *p.kimlik != spec.kimlik; }))
    return refuse("anahtari baska bir esin");
  const std::int64_t now = e.now();
  for (Peer& p : e.peers) {
    if (*p.kimlik != spec.kimlik) continue;
    p.control->block_us.store(spec.block_us);
    if (spec.place) p.control->place.store(choose_place(e.peers, spec.place, &p));
    if (platform::same_endpoint(p.given_address, spec.address) && p.key == spec.key) return p.control;
    p.given_address = p.current_address = spec.address;
    if (p.key != spec.key) {
      remember_opener(e, p);
      p.key = spec.key;
      key_peer(p, e.identity, now);
      if (auto kept = recall_opener(e, p.key)) p.opener = std::move(*kept);
    }
    p.changed_at = p.probe_from = p.next_direct_ping = now;
    p.last_direct_pong.reset();
    e.sender_wake->unpark();
    return p.control;
  }

  if (e.peers.size() >= kMaxPeers) {
    if (const auto line =
            e.table_full.admit("es tablosu dolu (" + std::to_string(kMaxPeers) + " es); es eklenmedi.",
                               common::LineThrottle::Clock::now()))
      e.log(*line);
    return nullptr;
  }
  auto control = std::make_shared<PeerControl>();
  control->block_us.store(spec.block_us);
  control->place.store(choose_place(e.peers, spec.place));
  {
    auto output = e.output_lock.lock();
    if (!output.broken()) {
      control->gain.store(clamp_gain(e.default_gain));
      control->pan.store(clamp_pan(e.default_pan));
    }
  }
  auto kimlik = std::make_shared<const std::string>(spec.kimlik);
  // Only the first kMaxPlayers peers in table order are heard; the new one comes last.
  std::shared_ptr<PeerPacketQueue> queue =
      e.peers.size() < kMaxPlayers ? queue_player(kimlik, control) : nullptr;
  e.log("es eklendi: " + spec.kimlik + " -> " + platform::to_text(spec.address));
  Peer peer{now,
            std::nullopt,
            spec.address,
            spec.address,
            now,
            now,
            0,
            sifre::PacketOpener(sifre::Key{}),
            sifre::PacketSealer(sifre::Key{}),
            false,
            std::move(kimlik),
            control,
            spec.key,
            std::move(queue),
            std::nullopt,
            false,
            Route::None};
  key_peer(peer, e.identity, now);
  if (auto kept = recall_opener(e, peer.key)) peer.opener = std::move(*kept);
  e.peers.push_back(std::move(peer));
  collect_retired_players();
  e.sender_wake->unpark();
  return control;
}

std::shared_ptr<PeerPacketQueue> StreamEngine::queue_player(const std::shared_ptr<const std::string>& kimlik,
                                                            const std::shared_ptr<PeerControl>& control) {
  EngineShared& e = *shared_;
  auto registration = e.registration_lock.lock();
  if (registration.broken() || !e.registration || !e.registration->alive->load()) return nullptr;
  auto queue = std::make_shared<PeerPacketQueue>();
  auto player =
      create_peer_player(kimlik, queue, control, e.registration->max_block, e.registration->sample_rate);
  if (!player.ok()) return nullptr;
  PlayerChange change;
  change.add = std::move(player).value();
  if (!push_player_change(change)) return nullptr;  // full: the player goes here and now
  return queue;
}

bool StreamEngine::push_player_change(PlayerChange& change) {
  EngineShared& e = *shared_;
  if (!e.registration) return false;
  // Every change sends back at most one entry. Emptied here before each push, the way back holds at
  // most the changes waiting in the queue, the one the audio thread has taken and not yet returned,
  // and this one: its capacity allows for all of them.
  static_assert(kRetiredPlayerQueueCapacity >= kPlayerChangeQueueCapacity + 2);
  collect_retired_players();
  return e.registration->changes->try_push_with(
      [&](PlayerChange& slot) noexcept { slot = std::move(change); });
}

std::vector<std::string> StreamEngine::kimlik_snapshot() {
  auto guard = shared_->peer_lock.lock();
  std::vector<std::string> out;
  if (guard.broken()) return out;
  for (const Peer& p : shared_->peers)
    out.push_back(*p.kimlik);
  return out;
}

void StreamEngine::set_peers(const std::vector<PeerSpec>& peers) {
  for (const std::string& k : kimlik_snapshot()) {
    const bool wanted =
        std::any_of(peers.begin(), peers.end(), [&](const PeerSpec& s) { return s.kimlik == k; });
    if (!wanted) remove_peer(k);
  }
  for (const PeerSpec& s : peers)
    add_or_update_peer(s);
}

void StreamEngine::set_peer_relay_id(const std::string& kimlik, const std::optional<wire::RelayId>& id) {
  auto guard = shared_->peer_lock.lock();
  if (guard.broken()) return;
  for (Peer& p : shared_->peers) {
    if (*p.kimlik == kimlik) {
      p.relay_id = id;
      return;
    }
  }
}

void StreamEngine::remove_peer(const std::string& kimlik) {
  EngineShared& e = *shared_;
  {
    // The removal is queued under the peer lock, as additions are, so that a peer added again right
    // after cannot have its new player queued before this removal.
    // Only a peer that has a player sends a removal: a key nobody knows, or a peer beyond the first
    // kMaxPlayers, has nothing on the audio thread and takes no place in its queues.
    auto guard = e.peer_lock.lock();
    const auto it =
        std::find_if(e.peers.begin(), e.peers.end(), [&](const Peer& p) { return *p.kimlik == kimlik; });
    if (it != e.peers.end()) {
      PlayerChange change;
      if (it->packet_queue) change.remove = kimlik_id(it->kimlik);
      remember_opener(e, *it);
      e.peers.erase(it);
      auto registration = e.registration_lock.lock();
      if (change.remove != 0 && !registration.broken()) push_player_change(change);
    }
    // A peer that moved up into the first kMaxPlayers is heard from now on, as it would be by the
    // next endpoint.
    for (std::size_t i = 0; i < e.peers.size() && i < kMaxPlayers; ++i) {
      Peer& p = e.peers[i];
      if (!p.packet_queue) p.packet_queue = queue_player(p.kimlik, p.control);
    }
  }
  e.hook(EngineHookPoint::PeerRemoved);
  collect_retired_players();
}

void StreamEngine::remove_all_peers() {
  for (const std::string& k : kimlik_snapshot())
    remove_peer(k);
}

void StreamEngine::set_relay(const std::optional<platform::SocketAddress>& address,
                             const std::vector<std::uint8_t>& ticket) {
  EngineShared& e = *shared_;
  {
    auto guard = e.relay_lock.lock();
    RelayState& r = e.relay;
    if (r.address == address && r.ticket == ticket) return;
    // A new ticket is a new registration as much as a new address: the relay may refuse it, and a
    // confirmation of the old one must not stand for it.
    r.last_registered.reset();
    r.cookie.reset();
    r.nonces = {};
    r.address = address;
    r.ticket = ticket;
    r.last_register_sent.reset();
    r.set_at = e.now();
  }
  e.log(std::string("aktarici: ") + (address ? "Some(" + platform::to_text(*address) + ")" : "None"));
  e.sender_wake->unpark();
}

bool StreamEngine::set_room(const std::optional<RoomSetting>& room) {
  EngineShared& e = *shared_;
  {
    auto guard = e.room_lock.lock();
    if (guard.broken()) return false;
    // The roster's version moves when the room itself does (joined, left or another one).
    const std::uint64_t before = e.room.version();
    if (!e.room.set(room)) return false;
    // Neither the room's secret nor the card is ever written to the log.
    if (e.room.version() != before)
      e.log(room ? "odaya katiliniyor: aktarici " + platform::to_text(room->relay) : "odadan ayriliniyor");
  }
  if (room) set_relay(room->relay, room->ticket);
  e.sender_wake->unpark();
  return true;
}

std::optional<RoomSetting> StreamEngine::room_setting() const {
  auto guard = shared_->room_lock.lock();
  if (guard.broken()) return std::nullopt;
  return shared_->room.setting();
}

RoomView StreamEngine::room_view() const {
  auto guard = shared_->room_lock.lock();
  if (guard.broken()) return {};
  return shared_->room.view();
}

std::uint64_t StreamEngine::room_version() const {
  auto guard = shared_->room_lock.lock();
  return guard.broken() ? 0 : shared_->room.version();
}

std::optional<RelayHealth> StreamEngine::relay_health() const {
  EngineShared& e = *shared_;
  auto guard = e.relay_lock.lock();
  if (guard.broken() || !e.relay.address) return std::nullopt;
  return relay_health_at(e.now(), e.relay.set_at, e.relay.last_registered);
}

void StreamEngine::set_output(const std::optional<std::string>& kimlik, float gain, float pan) {
  EngineShared& e = *shared_;
  if (!kimlik) {
    auto guard = e.output_lock.lock();
    if (!guard.broken()) {
      e.default_gain = gain;
      e.default_pan = pan;
    }
  }
  const float g = clamp_gain(gain);
  const float p = clamp_pan(pan);
  auto guard = e.peer_lock.lock();
  if (guard.broken()) return;
  for (Peer& peer : e.peers) {
    if (kimlik && *peer.kimlik != *kimlik) continue;
    peer.control->gain.store(g);
    peer.control->pan.store(p);
  }
}

bool StreamEngine::move_peer(const std::string& kimlik, std::uint8_t place) {
  EngineShared& e = *shared_;
  auto guard = e.peer_lock.lock();
  if (guard.broken() || place >= kMaxPlayers) return false;
  for (Peer& peer : e.peers) {
    if (*peer.kimlik != kimlik) continue;
    if (choose_place(e.peers, place, &peer) != place) return false;
    peer.control->place.store(place);
    return true;
  }
  return false;
}

void StreamEngine::set_mix_level(float db) noexcept {
  if (std::isnan(db)) return;
  const float level = std::clamp(db, kMinMixLevelDb, kMaxMixLevelDb);
  shared_->mix->master_gain.store(std::pow(10.0f, level / 20.0f));  // 0 dB: exactly 1
}

bool StreamEngine::set_limiter(bool on) noexcept {
  return shared_->mix->limiter_on.exchange(on);
}

MixReading StreamEngine::take_mix_reading() noexcept {
  return ag::take_mix_reading(*shared_->mix);
}

std::uint32_t StreamEngine::host_block_us() const {
  EngineShared& e = *shared_;
  auto guard = e.registration_lock.lock();
  if (guard.broken() || !e.registration) return 0;
  if (const std::uint32_t played = e.mix->block_us.load()) return played;
  const std::uint64_t announced =
      (static_cast<std::uint64_t>(e.registration->max_block) * 1'000'000 + e.registration->sample_rate / 2) /
      e.registration->sample_rate;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(announced, kMaxHostBlockUs));
}

bool StreamEngine::audio_endpoint_live() {
  auto guard = shared_->registration_lock.lock();
  return !guard.broken() && shared_->registration && shared_->registration->alive->load();
}

void StreamEngine::collect_retired_players() {
  auto guard = shared_->retired_lock.lock();
  if (guard.broken() || !shared_->retired) return;
  PlayerChange change;
  while (shared_->retired->try_pop(change))
    change = PlayerChange{};  // frees the player here
}

std::vector<PeerStatus> StreamEngine::peer_status() {
  collect_retired_players();
  EngineShared& e = *shared_;
  const std::int64_t now = e.now();
  const bool live = audio_endpoint_live();
  const std::uint32_t own_block_us = host_block_us();
  std::vector<PeerStatus> rows;
  auto guard = e.peer_lock.lock();
  rows.reserve(e.peers.size());
  for (const Peer& p : e.peers) {
    const PeerControl& c = *p.control;
    PeerStatus s;
    const std::uint64_t last_rx = c.last_rx_us.load(std::memory_order_relaxed);
    if (live && last_rx != 0) {
      const std::int64_t silence = now - static_cast<std::int64_t>(last_rx);
      s.silence_ms = silence > 0 ? static_cast<std::uint64_t>(silence) / 1000 : 0;
    }
    s.kimlik = *p.kimlik;
    s.address = p.current_address;
    s.received = c.received.load(std::memory_order_relaxed);
    s.lost = c.lost.load(std::memory_order_relaxed);
    s.restored = c.restored.load(std::memory_order_relaxed);
    s.concealed = c.concealed.load(std::memory_order_relaxed);
    s.underruns = c.underruns.load(std::memory_order_relaxed);
    s.peak = c.peak.load(std::memory_order_relaxed);
    s.delay_ms = c.delay_ms.load(std::memory_order_relaxed);
    s.jitter_ms = c.jitter_ms.load(std::memory_order_relaxed);
    s.rtt_ms = static_cast<float>(c.rtt_us.load(std::memory_order_relaxed)) / 1000.0f;
    // Both blocks wait for a sound: the talker's host gathers one before the plug-in sends it, the
    // listener's plays one after the plug-in mixed it. A block the peer did not tell is left out.
    s.blocks_ms = static_cast<float>(own_block_us + c.block_us.load(std::memory_order_relaxed)) / 1000.0f;
    s.older_version = c.older_version_count.load() != 0;
    s.newer_version = c.newer_version_count.load() != 0;
    s.via_relay = p.via_relay;
    s.place = c.place.load(std::memory_order_relaxed);
    s.uncompressed = c.uncompressed_in.load(std::memory_order_relaxed) != 0;
    s.uncompressed_refused = c.uncompressed_refused.load(std::memory_order_relaxed) != 0;
    rows.push_back(std::move(s));
  }
  return rows;
}

static_assert(std::atomic<std::uint8_t>::is_always_lock_free);  // the audio thread reads it

void StreamEngine::set_uncompressed(bool on) noexcept {
  shared_->uncompressed->store(on, std::memory_order_relaxed);
  shared_->sender_wake->unpark();
}

bool StreamEngine::uncompressed() const noexcept {
  return shared_->uncompressed->load(std::memory_order_relaxed);
}

std::uint8_t StreamEngine::set_latency_mode(std::uint8_t mode) noexcept {
  return shared_->latency_mode->exchange(oynatici::latency_mode_code(mode), std::memory_order_relaxed);
}

std::uint8_t StreamEngine::latency_mode() const noexcept {
  return shared_->latency_mode->load(std::memory_order_relaxed);
}

std::uint64_t StreamEngine::dropped(DropReason reason) const noexcept {
  return shared_->drops.count(reason);
}

}  // namespace varnik::akis::ag
