/*
 * Turns the relay's command line, and a configuration file if one is named, into one checked
 * RelayCommand or a one-line error. Both sources are first reduced to the same list of settings,
 * the file's ahead of the command line's, and applied in that order, so a later value replaces an
 * earlier one. Defaults, checks between settings and checks for required ones come last, because
 * either source may have supplied them. Nothing here opens a socket or creates the key file; the
 * configuration file is the one file read.
 */
#include "varnik_relay/relay_options.hpp"

#include <cmath>
#include <fstream>
#include <functional>
#include <string_view>
#include <utility>

#include "akis/wire/room_code.hpp"
#include "common/text.hpp"
#include "platform/environment.hpp"
#include "platform/socket_address_text.hpp"
#include "relay/ticket.hpp"

namespace varnik::relay_tool {
namespace {

using common::parse_number;

// Inclusive: a file of exactly this size is still read. The error text in read_config spells the
// limit out as 64 KiB, so the two change together.
constexpr std::size_t kMaxConfigBytes = 64 * 1024;
// A room holds up to 16 cards of 600 bytes: some 10 KB, so this many rooms hold up to 650 MB.
constexpr std::size_t kMostRooms = 65536;

// One option or file line before its value is interpreted. An absent value and an empty one
// differ: absent means no "=" and no following word was there, and truth() treats the two
// differently.
struct Setting {
  std::string name;                  // without the leading dashes
  std::optional<std::string> value;  // none for a bare switch
  std::string where;                 // "--name" or "FILE:LINE", for errors
};

// Outside text as an error quotes it: on one line, control characters shown as "?", and long text
// cut.
std::string shown(std::string_view text) {
  constexpr std::size_t kMost = 80;
  std::string out;
  // The cast keeps UTF-8 readable: where char is signed, bytes from 0x80 up would be negative,
  // compare below 0x20 and all turn into "?".
  for (const char c : text.substr(0, kMost))
    out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
  // A text of 100 bytes is shown as its first 80 and "..."; one of exactly 80 is shown whole.
  if (text.size() > kMost) out += "...";
  return out;
}

std::optional<double> positive(const std::string& text) {
  const auto v = parse_number<double>(text);
  // The finite test is needed for NaN, which is neither <= 0 nor > 1e9 and would pass the other
  // comparisons. 1e9 itself is accepted.
  if (!v || !std::isfinite(*v) || *v <= 0 || *v > 1e9) return std::nullopt;
  return v;
}

// Both bounds are inclusive. Text that does not parse and a number out of range give the same
// empty result, so the caller's message has to state the range.
template <typename T>
std::optional<T> whole(const std::string& text, T low, T high) {
  const auto v = parse_number<T>(text);
  if (!v || *v < low || *v > high) return std::nullopt;
  return v;
}

// A bare switch counts as true, so "--open" and a file line "open" both turn it on. "open =" has a
// value, the empty text, which matches no word and is reported as an error. The words are
// case-sensitive.
std::optional<bool> truth(const std::optional<std::string>& value) {
  if (!value) return true;
  if (*value == "true" || *value == "yes" || *value == "on" || *value == "1") return true;
  if (*value == "false" || *value == "no" || *value == "off" || *value == "0") return false;
  return std::nullopt;
}

// "name = value" lines; blank lines and "#" comments skipped.
common::Result<std::vector<Setting>, std::string> read_config(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "cannot read the configuration file " + shown(file.string());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() > kMaxConfigBytes)
    return shown(file.string()) + ": larger than 64 KiB; is it the right file?";
  std::vector<Setting> settings;
  std::size_t number = 0, at = 0;
  while (at < text.size()) {
    // Without a final line end find gives npos, and min turns that into the text's end, so the
    // last line is read too. The next start is then one past the size, which ends the loop.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    // Counted before blank and comment lines are skipped, so the number in an error is the line an
    // editor shows.
    ++number;
    // A "#" starts a comment anywhere on the line, not only at its beginning, so a value from a
    // file cannot contain one: "name = Band #1" gives "Band".
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = common::trim_white_space(line);
    if (line.empty()) continue;
    const std::string where = shown(file.string()) + ":" + std::to_string(number);
    const std::size_t eq = line.find('=');
    // With no "=" eq is npos and substr takes the whole line as the name, leaving the value
    // absent. Otherwise the first "=" divides the line and later ones belong to the value: "name =
    // a=b" gives "a=b".
    Setting s{std::string(common::trim_white_space(line.substr(0, eq))), std::nullopt, where};
    if (eq != std::string_view::npos) s.value = std::string(common::trim_white_space(line.substr(eq + 1)));
    // Refused here because apply() has no branch for it: on the command line parse_relay_command
    // takes this option out before settings are applied. It also rules out files that name each
    // other in a circle.
    if (s.name == "config") return where + ": a configuration file cannot name another";
    settings.push_back(std::move(s));
  }
  return settings;
}

// The command line's options: whether each takes a value, and which commands have it (the
// service's settings are taken by every command, so that one file serves them all).
enum Commands : unsigned { kServe = 1, kTicket = 2, kRoom = 4, kAll = kServe | kTicket | kRoom };
struct OptionName {
  std::string_view name;
  bool takes_value;
  unsigned commands;
};
// Consulted for the command line only; settings from a file go straight to apply(), which tests
// names and commands itself. A new option therefore needs an entry here, a branch in apply() and a
// line in the usage text.
constexpr OptionName kOptionNames[] = {
    {"listen", true, kAll},
    {"key-file", true, kAll},
    {"open", false, kAll},
    {"metrics", true, kAll},
    {"status-seconds", true, kAll},
    {"max-registrations", true, kAll},
    {"max-per-address", true, kAll},
    {"max-per-room", true, kAll},
    {"max-rooms", true, kAll},
    {"source-rate", true, kAll},
    {"source-burst", true, kAll},
    {"destination-rate", true, kAll},
    {"destination-burst", true, kAll},
    {"config", true, kAll},
    {"hours", true, kTicket | kRoom},
    {"room", true, kTicket},
    {"name", true, kRoom},
    {"public", true, kRoom},
};

unsigned command_bit(RelayCommand::Kind kind) {
  switch (kind) {
    case RelayCommand::Kind::Ticket:
      return kTicket;
    case RelayCommand::Kind::Room:
      return kRoom;
    default:
      return kServe;
  }
}

// Null both for a name that does not exist and for one that belongs to another command: "--hours"
// without "ticket" or "room" is unknown. The pointer refers to the constant table and stays valid.
const OptionName* find_option(std::string_view name, RelayCommand::Kind kind) {
  for (const OptionName& o : kOptionNames)
    if (o.name == name && (o.commands & command_bit(kind)) != 0) return &o;
  return nullptr;
}

// Applies one setting; an error names where it came from.
std::optional<std::string> apply(const Setting& s, RelayCommand& c, bool& listen_given, bool& public_given) {
  // "--listen" on the command line, "relay.conf:3: listen" from a file.
  const std::string label = s.where.rfind("--", 0) == 0 ? shown(s.where) : s.where + ": " + shown(s.name);
  // Catches an absent value, as when an option is the last word of the command line, and an empty
  // one, as in "--key-file=" or a file line "key-file =".
  const auto need = [&]() -> std::optional<std::string> {
    if (!s.value || s.value->empty()) return label + " needs a value";
    return std::nullopt;
  };
  const auto bad = [&](const char* expected) {
    return label + " expects " + expected + ", not \"" + shown(s.value.value_or("")) + "\"";
  };
  auto& o = c.serve;
  // Handled ahead of the need() check because this is the one setting that may come without a
  // value.
  if (s.name == "open") {
    const auto on = truth(s.value);
    if (!on) return bad("true or false");
    o.relay.open_mode = *on;
    return std::nullopt;
  }
  if (auto missing = need()) return missing;
  const std::string& v = *s.value;
  if (s.name == "listen") {
    const auto address = platform::parse_socket_address(v);
    if (!address) return bad("an address such as 0.0.0.0:4380 or [::]:4380");
    // The first address from a source empties the list and the following ones add to it, which
    // makes the option repeatable within a source without mixing sources. The caller resets the
    // flag between the two.
    if (!listen_given) o.listen.clear();
    listen_given = true;
    o.listen.push_back(*address);
  } else if (s.name == "key-file") {
    c.key_file = v;
  } else if (s.name == "metrics") {
    const auto address = platform::parse_socket_address(v);
    if (!address) return bad("an address such as 127.0.0.1:9464");
    if (!platform::is_loopback(*address))
      return label + ": metrics are served on loopback only (127.0.0.1 or [::1])";
    o.metrics = address;
  } else if (s.name == "status-seconds") {
    const auto n = whole<unsigned>(v, 1, 86400);
    if (!n) return bad("whole seconds from 1 to 86400");
    o.status_seconds = *n;
  } else if (s.name == "max-registrations") {
    const auto n = whole<std::size_t>(v, 1, 1'000'000);
    if (!n) return bad("a whole number from 1 to 1000000");
    o.relay.max_registrations = *n;
  } else if (s.name == "max-rooms") {
    const auto n = whole<std::size_t>(v, 1, kMostRooms);
    if (!n) return bad("a whole number from 1 to 65536");
    o.relay.max_rooms = *n;
  } else if (s.name == "max-per-address" || s.name == "max-per-room") {
    const auto n = whole<std::size_t>(v, 1, 1'000'000);
    if (!n) return bad("a whole number from 1 to 1000000");
    (s.name == "max-per-address" ? o.relay.max_per_address : o.relay.max_per_room) = *n;
  } else if (s.name == "source-rate" || s.name == "source-burst" || s.name == "destination-rate" ||
             s.name == "destination-burst") {
    const auto x = positive(v);
    if (!x) return bad("a number of datagrams above 0");
    (s.name == "source-rate"        ? o.relay.source_rate
     : s.name == "source-burst"     ? o.relay.source_burst
     : s.name == "destination-rate" ? o.relay.destination_rate
                                    : o.relay.destination_burst) = *x;
  } else if (s.name == "hours" && c.kind != RelayCommand::Kind::Serve) {
    // Since 0 is refused here, parse_relay_command can read zero hours as "not given". For the
    // serve command the branch is skipped and the setting ends as unknown, so a file shared with
    // the service cannot contain it.
    const auto n = whole<unsigned>(v, 1, kMaxTicketHours);
    if (!n) return bad("whole hours from 1 to 87840");
    (c.kind == RelayCommand::Kind::Room ? c.room.hours : c.ticket.hours) = *n;
  } else if (s.name == "room" && c.kind == RelayCommand::Kind::Ticket) {
    if (v.size() > relay::kMaxRoomSize) return label + ": a room name has at most 64 bytes";
    c.ticket.room = v;
  } else if (s.name == "name" && c.kind == RelayCommand::Kind::Room) {
    if (!akis::wire::is_room_name(v))
      return label + ": a room name is UTF-8 text of at most 64 bytes without control characters";
    c.room.name = v;
  } else if (s.name == "public" && c.kind == RelayCommand::Kind::Room) {
    // The engines have IPv4 sockets; and the address goes to other people's machines, so it must be
    // one they can send to.
    const auto address = platform::parse_socket_address(v);
    // Null for text that is no address and for an IPv6 address alike, so one message covers both.
    // The pointer looks into the local address, which lives to the end of this branch.
    const auto* v4 = address ? std::get_if<platform::Ipv4Endpoint>(&*address) : nullptr;
    if (v4 == nullptr)
      return bad("the relay's IPv4 address and port as musicians reach it, such as 203.0.113.5:4380");
    if (v4->port == 0 || v4->address == std::array<std::uint8_t, 4>{})
      return label + ": " + shown(v) + " is no address to send to";
    c.room.public_address = *v4;
    public_given = true;
  } else {
    // Reached by settings from a file, either misspelt or meant for another command; on the
    // command line find_option has already stopped both.
    return label + ": unknown setting (see --help)";
  }
  return std::nullopt;
}

}  // namespace

// An empty STATE_DIRECTORY counts as unset. The result is an empty path when no base folder is
// known either, and the caller must check for that.
std::filesystem::path default_key_file() {
  if (const auto state = platform::environment_variable("STATE_DIRECTORY"); state && !state->empty()) {
    // systemd may list several folders, separated by colons: the first is ours.
    return std::filesystem::path(state->substr(0, state->find(':'))) / "relay.key";
  }
  const auto base = platform::app_data_base_directory();
  return base ? *base / "varnik-relay" / "relay.key" : std::filesystem::path();
}

common::Result<RelayCommand, std::string> parse_relay_command(const std::vector<std::string>& args) {
  RelayCommand c;
  std::size_t i = 0;
  // The command word counts only as the first argument. In "--open ticket" the second word is an
  // unexpected argument.
  if (!args.empty() && (args[0] == "ticket" || args[0] == "room")) {
    c.kind = args[0] == "ticket" ? RelayCommand::Kind::Ticket : RelayCommand::Kind::Room;
    i = 1;
  }
  // The command line as settings; the file's come first so that the command line wins.
  std::vector<Setting> line;
  std::optional<std::filesystem::path> config;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Returns before any file is read or required option is checked, so help works on an otherwise
    // incomplete line. A mistake further left is still reported first, because arguments are taken
    // in order.
    if (a == "--help" || a == "-h") {
      c.kind = RelayCommand::Kind::Help;
      return c;
    }
    if (a.rfind("--", 0) != 0 || a.size() == 2)
      return "unexpected argument \"" + shown(a) + "\" (see --help)";
    Setting s{a.substr(2), std::nullopt, a};
    const std::size_t eq = s.name.find('=');
    if (eq != std::string::npos) {
      s.value = s.name.substr(eq + 1);
      s.name.resize(eq);
      s.where = "--" + s.name;
    }
    // An unknown option never takes the next word, and a value never looks like an option: a
    // mistyped name or a forgotten value is reported as such, not as a stray argument.
    const OptionName* option = find_option(s.name, c.kind);
    if (!option) return shown(s.where) + ": unknown option (see --help)";
    // A switch leaves the next word alone, so "--open false" fails on "false" while "--open=false"
    // works. A value that itself begins with "--" has to be given in the "=" form.
    if (eq == std::string::npos && option->takes_value && i + 1 < args.size()) {
      if (args[i + 1].rfind("--", 0) == 0)
        return shown(s.where) + " needs a value, not the option \"" + shown(args[i + 1]) + "\"";
      s.value = args[++i];
    }
    // Only remembered here and read after the loop, so its place on the line does not matter. If
    // it is given twice, the last file is the one read.
    if (s.name == "config") {
      if (!s.value || s.value->empty()) return std::string("--config needs a file");
      config = *s.value;
      continue;
    }
    line.push_back(std::move(s));
  }
  std::vector<Setting> all;
  if (config) {
    auto from_file = read_config(*config);
    if (!from_file.ok()) return from_file.error();
    all = std::move(from_file).value();
  }
  std::size_t file_settings = all.size();
  all.insert(all.end(), line.begin(), line.end());
  bool listen_given = false, public_given = false;
  for (std::size_t k = 0; k < all.size(); ++k) {
    // This index is the first command-line setting. If the file lists two addresses and the
    // command line one, the first two fill the list, the reset makes the third clear it, and only
    // the third remains. Without a --listen the flag is not looked at again and the file's
    // addresses stay.
    if (k == file_settings) listen_given = false;  // listen on the command line replaces the file's
    if (auto error = apply(all[k], c, listen_given, public_given)) return *error;
  }
  if (c.serve.listen.empty()) {
    c.serve.listen.push_back(platform::Ipv4Endpoint{{0, 0, 0, 0}, kDefaultPort});
    c.serve.listen.push_back(platform::Ipv6Endpoint{{}, kDefaultPort, 0, 0});
  }
  // Answers leave from the socket of their destination's family: one address a family. Checked
  // here, before anything touches the disk, as every other mistake of the command line is.
  for (std::size_t a = 0; a < c.serve.listen.size(); ++a) {
    // Compares each pair once. Equal addresses are tested first to get the clearer message, since
    // they would also fail the family test; index() tells which variant alternative, and so which
    // family, an address has. At most one IPv4 and one IPv6 address pass.
    for (std::size_t b = a + 1; b < c.serve.listen.size(); ++b) {
      if (c.serve.listen[a] == c.serve.listen[b])
        return "listen: " + platform::to_text(c.serve.listen[a]) + " is given twice";
      if (c.serve.listen[a].index() == c.serve.listen[b].index())
        return "listen: one address per family (" + platform::to_text(c.serve.listen[a]) + " and " +
               platform::to_text(c.serve.listen[b]) + ")";
    }
  }
  // An empty path here means neither source named a file, because apply() refuses an empty value.
  // The second test then catches a default that could not be worked out.
  if (c.key_file.empty()) c.key_file = default_key_file();
  if (c.key_file.empty())
    return std::string(
        "--key-file FILE is needed: no state folder is set (STATE_DIRECTORY, XDG_STATE_HOME, HOME)");
  // Tested only after both sources are applied, so that a configuration file can supply the hours,
  // and for a room the public address, too.
  if (c.kind == RelayCommand::Kind::Ticket && c.ticket.hours == 0)
    return std::string("ticket: --hours N is needed (how long the ticket is good for)");
  if (c.kind == RelayCommand::Kind::Room && c.room.hours == 0)
    return std::string("room: --hours N is needed (how long the room code is good for)");
  if (c.kind == RelayCommand::Kind::Room && !public_given)
    return std::string("room: --public IPv4:PORT is needed (the relay's address as musicians reach it)");
  return c;
}

// The defaults and limits in this text are written out by hand, not taken from the constants and
// ranges that apply() uses, so a change there has to be repeated here. The pointer is to a string
// literal and is never freed.
const char* relay_usage_text() noexcept {
  return "usage: varnik-relay [options]                 run the relay in the foreground\n"
         "       varnik-relay ticket --hours N [options]  print a new ticket for this relay\n"
         "       varnik-relay room --hours N --public ADDR:PORT [--name NAME] [options]\n"
         "                                                print a new room's code\n"
         "\n"
         "A relay carries the audio of two engines that cannot reach each other directly. Engines\n"
         "register with a ticket this relay minted; give the relay's address and a ticket to the\n"
         "musicians, who enter both in the page's relay field.\n"
         "\n"
         "  --listen ADDR:PORT       where to receive, one socket each (repeatable; default\n"
         "                           0.0.0.0:4380 and [::]:4380)\n"
         "  --key-file FILE          the relay's secret key; created, readable by its owner only,\n"
         "                           when missing, never overwritten (default\n"
         "                           $STATE_DIRECTORY/relay.key, else\n"
         "                           ~/.local/state/varnik-relay/relay.key)\n"
         "  --open                   accept any ticket: for a private network only\n"
         "  --metrics ADDR:PORT      serve the counters in Prometheus text format at\n"
         "                           http://ADDR:PORT/metrics (loopback addresses only; default off)\n"
         "  --status-seconds N       a status line every N seconds (default 60; SIGUSR1: at once)\n"
         "  --max-registrations N    engines registered at once (default 4096)\n"
         "  --max-per-address N      ... of them from one IP address, any port (default 16)\n"
         "  --max-per-room N         ... of them with tickets of one room (default 64)\n"
         "  --max-rooms N            rooms held at once, each of at most 16 cards (default 1024)\n"
         "  --source-rate N          datagrams a second from one address (default 4000)\n"
         "  --source-burst N         ... and its burst (default 8000)\n"
         "  --destination-rate N     datagrams a second delivered to one engine (default 4000)\n"
         "  --destination-burst N    ... and its burst (default 8000)\n"
         "  --config FILE            read settings from FILE: \"name = value\" a line, the names of\n"
         "                           the options above without dashes, \"#\" comments; the command\n"
         "                           line wins\n"
         "  --help                   this text\n"
         "\n"
         "ticket:\n"
         "  --hours N                how long the ticket is good for (1 to 87840)\n"
         "  --room NAME              a name carried in the ticket (at most 64 bytes; optional)\n"
         "  --key-file FILE, --config FILE   as above\n"
         "\n"
         "room: a ticket and a new room's secret in one code that a band's members paste to join the\n"
         "room; it is a secret (whoever holds it is in the band), printed as the last line. The ticket\n"
         "is bound to this room: only its holders take its seats and read its cards. To shut someone\n"
         "out, mint a new room and give the band its code.\n"
         "  --hours N                how long its ticket is good for (1 to 87840)\n"
         "  --public ADDR:PORT       this relay's IPv4 address and port as the musicians reach it\n"
         "  --name NAME              the room's name, shown to its members (at most 64 bytes;\n"
         "                           optional)\n"
         "  --key-file FILE, --config FILE   as above\n";
}

}  // namespace varnik::relay_tool
