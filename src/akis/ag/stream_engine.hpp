#pragma once
// A plug-in instance's connection to the other participants: one UDP socket, a receiver thread
// ("varnik-akis-alici") and a sender thread ("varnik-akis-gonderici"), the peer table, the
// instance's key pair and relay id, the relay settings and the default output levels. The plug-in
// core starts it once and asks it for a fresh audio endpoint at every initialize; the control bridge
// sets peers, relay and levels and polls the status. Releasing the last handle stops both threads at
// once (the receiver is woken by a datagram of its own) and closes the socket; a discovery thread
// busy with a name lookup is left to end by itself.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "akis/ag/audio_endpoint.hpp"
#include "akis/ag/discovery.hpp"
#include "akis/ag/drop_counters.hpp"
#include "akis/ag/engine_settings.hpp"
#include "akis/ag/peer.hpp"
#include "akis/ag/relay_health.hpp"
#include "akis/ag/room_roster.hpp"
#include "common/result.hpp"
#include "log/debug_log.hpp"
#include "platform/socket_address.hpp"

namespace varnik::akis::ag {

struct EngineShared;

struct PeerStatus {
  std::optional<std::uint64_t> silence_ms;
  std::string kimlik;
  platform::SocketAddress address;
  std::uint64_t received = 0, lost = 0, concealed = 0, underruns = 0;
  std::uint64_t restored = 0;  // frames filled in from a later packet's redundant copy
  float peak = 0, delay_ms = 0, jitter_ms = 0, rtt_ms = 0;  // delay_ms: the receive buffer
  float blocks_ms = 0;     // both sides' host blocks, as far as they are known
  std::uint8_t place = 0;  // the peer's output bus, 0 .. kMaxPlayers - 1
  bool older_version = false, newer_version = false, via_relay = false;
  bool uncompressed = false;          // the peer's audio reaches us uncompressed
  bool uncompressed_refused = false;  // we send it Opus although the uncompressed mode is on
};

// The peer table holds at most as many peers as the audio path plays.
inline constexpr std::size_t kMaxPeers = kMaxPlayers;

class StreamEngine {
 public:
  // Binds the socket and starts both threads, then discovery (see discovery.hpp), which logs the
  // start-up line when it has found what it can. Set-up thread; allocates; never waits on the
  // network.
  static common::Result<std::shared_ptr<StreamEngine>, std::string> start(log::Sink log_sink);
  static common::Result<std::shared_ptr<StreamEngine>, std::string> start(log::Sink log_sink,
                                                                          const EngineSettings& settings);

  ~StreamEngine();  // stops and joins both threads
  StreamEngine(const StreamEngine&) = delete;
  StreamEngine& operator=(const StreamEngine&) = delete;

  // A fresh endpoint for the host's rate, largest block and channel count; from now on the engine
  // talks only to it. Set-up thread; allocates. Errors: the encoder's or a player's text,
  // "es listesi kilitli" or "kilit".
  common::Result<std::unique_ptr<AudioEndpoint>, std::string> create_audio_endpoint(std::uint32_t sample_rate,
                                                                                    std::size_t max_block,
                                                                                    std::size_t channels);

  // The remaining operations: any control thread, several at once; they allocate.
  // Our public key (what codes and cards carry as `anahtar`) and the participant id made from it.
  std::string local_key_text() const;
  std::string participant_id_text() const;
  // Whether our key pair was made by this run (so peers holding an older code need the new one)
  // rather than given back from the instance's secrets.
  bool identity_is_fresh() const;
  // Takes the instance's key pair (a saved session read back after the start): every peer gets new
  // pair keys, and its path must prove itself again.
  void set_identity(const sifre::Identity& identity, bool fresh);
  std::string relay_id_text() const;
  std::uint16_t local_port() const noexcept { return local_port_; }
  // What discovery has found so far (nothing before it ends), and a version that grows whenever
  // that changes (0 while nothing is known).
  std::optional<platform::Ipv4Endpoint> external_address() const;
  std::optional<std::string> lan_address() const;
  NatKind nat_kind() const;
  std::uint64_t discovery_version() const noexcept;

  void set_peers(const std::vector<PeerSpec>& peers);
  // Nothing when `peer` is new and the table already holds kMaxPeers, or its key is our own or no
  // key to pair with, or its address is no single host's or our own (one throttled log line each).
  // A new peer takes the output bus it asks for when that is free, else the lowest free one; a known
  // peer that asks for another free one moves there.
  std::shared_ptr<PeerControl> add_or_update_peer(const PeerSpec& peer);
  void set_peer_relay_id(const std::string& kimlik, const std::optional<wire::RelayId>& id);
  void remove_peer(const std::string& kimlik);
  void remove_all_peers();
  void set_relay(const std::optional<platform::SocketAddress>& address,
                 const std::vector<std::uint8_t>& ticket);
  void set_output(const std::optional<std::string>& kimlik, float gain, float pan);
  // Moves a peer to the output bus `place` when no other peer holds it (a peer asked for in
  // `add_or_update_peer` gets the same). False, and nothing changed, for an unknown peer, a place of
  // kMaxPlayers or more, or one held by another peer.
  bool move_peer(const std::string& kimlik, std::uint8_t place);
  // The peers' master level in dB, limited to kMinMixLevelDb .. kMaxMixLevelDb (a NaN changes
  // nothing), and whether the limiter works on the peers' mix (on from the start); every endpoint
  // of this engine plays with them from its next block. set_limiter returns the setting it replaced.
  // Any thread; never blocks or allocates.
  void set_mix_level(float db) noexcept;
  bool set_limiter(bool on) noexcept;
  // What the peers' mix did since the last reading: its peak after master and limiter, the
  // limiter's largest reduction and whether it reached full scale. Starts the next reading. Any
  // thread, one reader at a time; never blocks or allocates.
  MixReading take_mix_reading() noexcept;
  // The host's block in µs: the longest the live endpoint has played, or before its first block the
  // largest the host announced; 0 without an endpoint. Any thread; never allocates; takes the
  // registration lock briefly.
  std::uint32_t host_block_us() const;
  // Joins a room on its relay (which becomes the engine's relay, as set_relay makes it), changes our
  // card in it, or leaves it (none; the relay stays as it is). False, and nothing changed, for a
  // card over sifre::kMaxCardSize.
  bool set_room(const std::optional<RoomSetting>& room);
  std::optional<RoomSetting> room_setting() const;
  // The room's members as last read, and a version that grows with every change of them. Any
  // control thread; take the room lock briefly; room_version() never allocates.
  RoomView room_view() const;
  std::uint64_t room_version() const;
  // How the registration with the relay stands; none when no relay is set (or the relay lock is
  // broken). Any control thread; never allocates; takes the relay lock briefly.
  std::optional<RelayHealth> relay_health() const;
  std::vector<PeerStatus> peer_status();
  bool audio_endpoint_live();
  void collect_retired_players();

  // Sets this engine's latency mode (1 and 2 stay, anything else is 0) and returns the one it
  // replaced; each instance has its own. Any thread; never blocks or allocates.
  std::uint8_t set_latency_mode(std::uint8_t mode) noexcept;
  std::uint8_t latency_mode() const noexcept;

  // The uncompressed mode of this engine (off at the start): 16-bit frames to every peer whose path
  // carries them, Opus to the others. Any thread; never blocks or allocates.
  void set_uncompressed(bool on) noexcept;
  bool uncompressed() const noexcept;

  // Datagrams dropped for `reason` since the start. Any thread; never blocks or allocates.
  std::uint64_t dropped(DropReason reason) const noexcept;

  // For tests and diagnostics.
  EngineShared& shared() noexcept { return *shared_; }

 private:
  StreamEngine() = default;
  std::vector<std::string> kimlik_snapshot();
  // Queues a new player for a peer with the live endpoint and returns its packet queue; none when no
  // endpoint is live, the player cannot be made or the change queue is full. Under the peer lock.
  std::shared_ptr<PeerPacketQueue> queue_player(const std::shared_ptr<const std::string>& kimlik,
                                                const std::shared_ptr<PeerControl>& control);
  // Hands a change to the live endpoint, after freeing what came back from it, so that the way back
  // always has room for the changes in flight; false (and `change` kept) when none is live or the
  // queue is full. Under the registration lock.
  bool push_player_change(PlayerChange& change);

  std::shared_ptr<EngineShared> shared_;
  std::uint16_t local_port_ = 0;
  std::thread receiver_;
  std::thread sender_;
  DiscoveryThread discovery_;
};

}  // namespace varnik::akis::ag
