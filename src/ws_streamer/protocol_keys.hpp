#pragma once
// The names of the control protocol: message types and object keys, as the page, the server, the
// tools and the tests spell them.

namespace varnik::ws_streamer {

// Values of "type".
namespace type {
// From the page.
inline constexpr const char* kPcm = "pcm";
inline constexpr const char* kEslerPcm = "esler_pcm";
inline constexpr const char* kYeniKimlik = "yeni_kimlik";
inline constexpr const char* kGonder = "gonder";
inline constexpr const char* kMetronom = "metronom";
inline constexpr const char* kPeers = "peers";
inline constexpr const char* kAktarici = "aktarici";
inline constexpr const char* kConnectPeer = "connect_peer";
inline constexpr const char* kDisconnectPeer = "disconnect_peer";
inline constexpr const char* kSetPeerOutput = "set_peer_output";
inline constexpr const char* kSetLatencyMode = "set_latency_mode";
inline constexpr const char* kGorunur = "gorunur";  // whether the page can be seen (per connection)
inline constexpr const char* kOda = "oda";          // join, change our card in, or leave a room
inline constexpr const char* kSikistirmasiz = "sikistirmasiz";  // the uncompressed mode on or off
// The peers' mix: its master level and its limiter.
inline constexpr const char* kAnaSeviye = "ana_seviye";
inline constexpr const char* kSinirlayici = "sinirlayici";
// Both ways: the page's session.
inline constexpr const char* kOturum = "oturum";
// From the server.
inline constexpr const char* kLocalUdpInfo = "local_udp_info";
inline constexpr const char* kPeerLevel = "peer_level";
inline constexpr const char* kUdpDurum = "udp_durum";
inline constexpr const char* kHata = "hata";  // a page's message refused
inline constexpr const char* kAktariciDurum = "aktarici_durum";
inline constexpr const char* kOdaUyeleri = "oda_uyeleri";  // the room's other members' cards
inline constexpr const char* kOdaDolu = "oda_dolu";        // the relay kept no card of ours
}  // namespace type

// Values of `oda_dolu`'s `neden`.
namespace oda_dolu {
inline constexpr const char* kUyeler = "uyeler";  // the room has as many members as it may
inline constexpr const char* kOdalar = "odalar";  // the relay has as many rooms as it may
}  // namespace oda_dolu

// Values of `aktarici_durum`'s `durum`.
namespace durum {
inline constexpr const char* kKayitBekliyor = "kayit_bekliyor";  // registering
inline constexpr const char* kKayitli = "kayitli";               // registered
inline constexpr const char* kYanitYok = "yanit_yok";            // no answer
}  // namespace durum

// Object keys.
namespace key {
inline constexpr const char* kType = "type";
// Switches (`pcm`, `esler_pcm`, `gonder`, `metronom`, `gorunur`, `sikistirmasiz`).
inline constexpr const char* kAcik = "acik";
// `metronom`.
inline constexpr const char* kBaslangic = "baslangic";
inline constexpr const char* kBpm = "bpm";
inline constexpr const char* kOlcu = "olcu";
inline constexpr const char* kFark = "fark";
inline constexpr const char* kKayma = "kayma";
inline constexpr const char* kSes = "ses";
// Peers (`peers`, `connect_peer`, `disconnect_peer`, `set_peer_output`) and their status rows.
inline constexpr const char* kEsler = "esler";
inline constexpr const char* kKimlik = "kimlik";
inline constexpr const char* kIp = "ip";
inline constexpr const char* kPort = "port";
inline constexpr const char* kAnahtar = "anahtar";
inline constexpr const char* kAktarma = "aktarma";
inline constexpr const char* kGain = "gain";
inline constexpr const char* kPan = "pan";
// The peer's own output bus, 1 .. 16: asked for in a `peers` entry and `set_peer_output`, held in a
// status row.
inline constexpr const char* kCikis = "cikis";
// `aktarici` (and `oda`'s relay).
inline constexpr const char* kAktarici = "aktarici";
inline constexpr const char* kAdres = "adres";
inline constexpr const char* kBilet = "bilet";
// `oturum`.
inline constexpr const char* kOturum = "oturum";
// `hata`: the refused message's type and why.
inline constexpr const char* kMesaj = "mesaj";
inline constexpr const char* kNeden = "neden";
// `oda` (besides `aktarici`, `bilet` and `metronom`); a card has the invite fields and `zaman`.
inline constexpr const char* kOda = "oda";
inline constexpr const char* kAd = "ad";
inline constexpr const char* kMetronom = "metronom";
inline constexpr const char* kUye = "uye";
inline constexpr const char* kDegisim = "degisim";
inline constexpr const char* kV = "v";
inline constexpr const char* kZaman = "zaman";
// `oda_uyeleri`.
inline constexpr const char* kUyeler = "uyeler";
// `set_latency_mode`.
inline constexpr const char* kKip = "kip";
// `ana_seviye`.
inline constexpr const char* kDb = "db";
// The host's block length in microseconds: in `local_udp_info`, codes and cards, `peers` entries.
inline constexpr const char* kBlokUs = "blok_us";
// `local_udp_info` (besides `aktarma`, `anahtar`, `port` and `esler_pcm`).
inline constexpr const char* kLocalIp = "local_ip";
inline constexpr const char* kPublicIp = "public_ip";
inline constexpr const char* kPublicPort = "public_port";
inline constexpr const char* kTel = "tel";
inline constexpr const char* kEslerPcm = "esler_pcm";
inline constexpr const char* kYeniKimlik = "yeni_kimlik";
inline constexpr const char* kDaw = "daw";  // the host's name
// `peer_level`.
inline constexpr const char* kPeak = "peak";
// One row of `udp_durum`'s `esler` (besides `kimlik`).
inline constexpr const char* kAktarmada = "aktarmada";
inline constexpr const char* kAlinan = "alinan";
inline constexpr const char* kBosalma = "bosalma";
inline constexpr const char* kEskiSurum = "eski_surum";
inline constexpr const char* kGecikmeMs = "gecikme_ms";
inline constexpr const char* kGizlenen = "gizlenen";
inline constexpr const char* kKayip = "kayip";
inline constexpr const char* kKurtarilan = "kurtarilan";
inline constexpr const char* kRttMs = "rtt_ms";
inline constexpr const char* kSessizlikMs = "sessizlik_ms";
inline constexpr const char* kSikistirmasiz = "sikistirmasiz";         // the peer's audio reaches us so
inline constexpr const char* kSikistirmasizRet = "sikistirmasiz_ret";  // we fell back to Opus towards it
inline constexpr const char* kTepe = "tepe";
inline constexpr const char* kTitremeMs = "titreme_ms";
inline constexpr const char* kYeniSurum = "yeni_surum";
// `udp_durum`'s `karisim`: the peers' mix since the previous status (its peak is `tepe`).
inline constexpr const char* kKarisim = "karisim";
inline constexpr const char* kAzaltmaDb = "azaltma_db";
inline constexpr const char* kKirpti = "kirpti";
// `aktarici_durum`.
inline constexpr const char* kAyarlanaliMs = "ayarlanali_ms";
inline constexpr const char* kDurum = "durum";
inline constexpr const char* kSonKayitMs = "son_kayit_ms";
}  // namespace key

}  // namespace varnik::ws_streamer
