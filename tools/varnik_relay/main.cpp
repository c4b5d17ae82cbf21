// varnik-relay: carries the audio of engines that cannot reach each other directly, for those who
// hold one of its tickets; or, as "varnik-relay ticket", mints such a ticket; or, as "varnik-relay
// room", a ticket and a new room's secret as one room code.

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "akis/wire/room_code.hpp"
#include "common/version.hpp"
#include "platform/clock.hpp"
#include "platform/random.hpp"
#include "platform/socket_address_text.hpp"
#include "relay/ticket.hpp"
#include "sifre/room_keys.hpp"
#include "varnik_relay/key_file.hpp"
#include "varnik_relay/relay_options.hpp"
#include "varnik_relay/relay_server.hpp"

namespace varnik::relay_tool {
namespace {

int fail(const std::string& message, int code = 1) {
  std::fprintf(stderr, "varnik-relay: %s\n", message.c_str());
  return code;
}

// "2026-12-14 18:00 UTC"
std::string utc_text(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds at{std::chrono::seconds(seconds)};
  const auto day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld UTC", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()));
  return text;
}

void note_new_key(const std::filesystem::path& file) {
  std::fprintf(stderr, "varnik-relay: made a new secret key in %s (readable by its owner only; keep it)\n",
               file.string().c_str());
}

int mint(const TicketOptions& o, const std::filesystem::path& key_file) {
  auto key = load_or_create_key(key_file);
  if (!key.ok()) return fail(key.error());
  if (key.value().created) note_new_key(key_file);
  const std::int64_t expiry = platform::wall_clock_seconds() + static_cast<std::int64_t>(o.hours) * 3600;
  const auto ticket = relay::mint_ticket(key.value().key, expiry, o.room);
  sodium_memzero(key.value().key.data(), key.value().key.size());
  std::string text(2 * ticket.size() + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), ticket.data(), ticket.size());
  text.pop_back();
  std::printf("%s\n", text.c_str());
  std::fprintf(stderr, "varnik-relay: ticket good until %s%s%s\n", utc_text(expiry).c_str(),
               o.room.empty() ? "" : " for room ", o.room.c_str());
  return 0;
}

// The room code goes to standard output as the last line and nowhere else: it is the room's secret.
int mint_room(const RoomOptions& o, const std::filesystem::path& key_file) {
  auto key = load_or_create_key(key_file);
  if (!key.ok()) return fail(key.error());
  if (key.value().created) note_new_key(key_file);
  akis::wire::RoomCode code;
  code.relay = o.public_address;
  code.name = o.name;
  const std::int64_t expiry = platform::wall_clock_seconds() + static_cast<std::int64_t>(o.hours) * 3600;
  if (!platform::fill_random(code.secret)) {
    sodium_memzero(key.value().key.data(), key.value().key.size());
    return fail("the system's random source failed");
  }
  // The ticket is bound to the room id the secret gives: it lets its holders into this room's seats
  // and no other's, and --max-per-room counts the band's engines.
  sifre::RoomKeys keys = sifre::derive_room_keys(code.secret);
  code.ticket = relay::mint_room_ticket(key.value().key, expiry, keys.room_id);
  sodium_memzero(keys.card_key.data(), keys.card_key.size());
  sodium_memzero(key.value().key.data(), key.value().key.size());
  std::string text = akis::wire::room_code_text(code);
  sodium_memzero(code.secret.data(), code.secret.size());
  std::fprintf(stderr,
               "varnik-relay: a room%s%s at %s, its ticket good until %s; the code below lets whoever "
               "holds it into the room: give it to the band only\n",
               o.name.empty() ? "" : " named ", o.name.c_str(), platform::to_text(o.public_address).c_str(),
               utc_text(expiry).c_str());
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
  sodium_memzero(text.data(), text.size());
  return 0;
}

int serve(ServerSettings settings, const std::filesystem::path& key_file) {
  settings.handle_signals = true;
  const bool open = settings.relay.open_mode;
  bool created = false;
  // The key is read (or made) only once every socket is bound: a relay that cannot start leaves
  // nothing behind.
  auto server = RelayServer::start(
      settings,
      [&]() -> varnik::common::Result<relay::RelayKey, std::string> {
        relay::RelayKey key{};
        if (open) {
          // Tickets are not checked; the key only signs the probes, so a fresh one per start will do.
          if (!platform::fill_random(key)) return std::string("the system's random source failed");
          return key;
        }
        auto loaded = load_or_create_key(key_file);
        if (!loaded.ok()) return loaded.error();
        created = loaded.value().created;
        key = loaded.value().key;
        sodium_memzero(loaded.value().key.data(), loaded.value().key.size());
        return key;
      },
      stdout);
  if (created) note_new_key(key_file);
  if (!server.ok()) return fail(server.error());
  std::string where;
  for (const auto& a : server.value()->addresses())
    where += (where.empty() ? "" : ", ") + platform::to_text(a);
  std::printf("varnik-relay %s: listening on %s\n", common::kProductVersion, where.c_str());
  if (settings.relay.open_mode)
    std::printf(
        "OPEN MODE: any ticket is accepted; anyone who can reach this relay may use it. Run it so "
        "on a private network only.\n");
  else
    std::printf("tickets: those minted with the key in %s\n", key_file.string().c_str());
  if (const auto m = server.value()->metrics_address())
    std::printf("metrics: http://%s/metrics\n", platform::to_text(*m).c_str());
  std::fflush(stdout);
  server.value()->run();
  return 0;
}

}  // namespace
}  // namespace varnik::relay_tool

int main(int argc, char** argv) {
  using namespace varnik::relay_tool;
  if (sodium_init() < 0) return fail("libsodium could not start");
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto command = parse_relay_command(args);
  if (!command.ok()) return fail(command.error(), 2);
  switch (command.value().kind) {
    case RelayCommand::Kind::Help:
      std::fputs(relay_usage_text(), stdout);
      return 0;
    case RelayCommand::Kind::Ticket:
      return mint(command.value().ticket, command.value().key_file);
    case RelayCommand::Kind::Room:
      return mint_room(command.value().room, command.value().key_file);
    case RelayCommand::Kind::Serve:
      break;
  }
  return serve(command.value().serve, command.value().key_file);
}
