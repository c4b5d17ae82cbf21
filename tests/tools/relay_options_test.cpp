// varnik-relay's settings from the command line and its file, and its key file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <string_view>

#include "akis/wire/relay_id.hpp"
#include "platform/child_process.hpp"
#include "platform/clock.hpp"
#include "platform/socket_address_text.hpp"
#include "relay/ticket.hpp"
#include "sifre/room_keys.hpp"
#include "support/temp_dir.hpp"
#include "varnik_relay/key_file.hpp"
#include "varnik_relay/relay_options.hpp"

namespace varnik::relay_tool {
namespace {

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// line reads it. Existing contents are replaced, and binary mode keeps byte counts the same on
// each platform.
void write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, so a failed check prints nothing for it
// instead of throwing.
std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Joins the addresses in their order with single spaces, so that one comparison covers their
// values, number and order.
std::string listen_text(const ServerSettings& o) {
  std::string s;
  for (const auto& a : o.listen)
    s += (s.empty() ? "" : " ") + platform::to_text(a);
  return s;
}

TEST(RelayOptions, DefaultsThenTheFileThenTheCommandLine) {
  // No arguments at all is a valid command: serve with the defaults.
  const auto plain = parse_relay_command({});
  ASSERT_TRUE(plain.ok()) << plain.error();
  // Refers into `plain` and is used again at the end of the test, so `plain` must stay alive and
  // unchanged.
  const ServerSettings& d = plain.value().serve;
  EXPECT_EQ(plain.value().kind, RelayCommand::Kind::Serve);
  EXPECT_EQ(listen_text(d), "0.0.0.0:4380 [::]:4380");
  EXPECT_FALSE(d.relay.open_mode);
  EXPECT_FALSE(d.metrics);
  EXPECT_EQ(d.status_seconds, 60u);
  EXPECT_EQ(d.relay.max_per_address, 16u);
  EXPECT_EQ(d.relay.max_per_room, 64u);
  // Compares the name alone, because the folder depends on the environment: the program tests
  // below move it with STATE_DIRECTORY.
  EXPECT_EQ(plain.value().key_file.filename(), "relay.key");

  test::TempDir dir;
  const auto conf = dir.path() / "relay.conf";
  // The file covers its own syntax too: a comment on a line of its own and after a value, a blank
  // line, a setting given twice, and a bare "open" that means true.
  write(conf,
        "# a relay for the school\n"
        "listen = 0.0.0.0:5000   # both families\n"
        "listen = [::]:5000\n"
        "\n"
        "open\n"
        "source-rate = 250.5\n"
        "metrics = [::1]:9464\n"
        "max-per-address = 40\n"
        "max-per-room = 8\n"
        "key-file = /var/lib/varnik-relay/relay.key\n");
  // Mixes "--name value" with "--name=value". listen, open and max-per-room are in both places and
  // must come from here; source-rate, metrics, max-per-address and key-file are left to the file.
  const auto both = parse_relay_command({"--config", conf.string(), "--listen", "127.0.0.1:6000",
                                         "--open=false", "--status-seconds=5", "--max-per-room", "9"});
  ASSERT_TRUE(both.ok()) << both.error();
  const ServerSettings& o = both.value().serve;
  EXPECT_EQ(listen_text(o), "127.0.0.1:6000");  // the command line's list replaces the file's
  // The file's bare "open" turned this on, so a flag needs its "=false" form to be turned off
  // again from the command line.
  EXPECT_FALSE(o.relay.open_mode);
  // 250.5 has an exact binary form, so plain equality is sound here.
  EXPECT_EQ(o.relay.source_rate, 250.5);
  EXPECT_EQ(platform::to_text(*o.metrics), "[::1]:9464");
  EXPECT_EQ(both.value().key_file, "/var/lib/varnik-relay/relay.key");
  EXPECT_EQ(o.status_seconds, 5u);
  EXPECT_EQ(o.relay.max_per_address, 40u);
  EXPECT_EQ(o.relay.max_per_room, 9u);

  // The room name keeps its space because it arrives as one argument; the parser does no splitting
  // of its own.
  const auto ticket =
      parse_relay_command({"ticket", "--hours", "48", "--room", "band room", "--key-file", "k"});
  ASSERT_TRUE(ticket.ok()) << ticket.error();
  EXPECT_EQ(ticket.value().kind, RelayCommand::Kind::Ticket);
  EXPECT_EQ(ticket.value().ticket.hours, 48u);
  EXPECT_EQ(ticket.value().ticket.room, "band room");
  EXPECT_EQ(ticket.value().key_file, "k");
  // Help is answered although --hours is missing, which "ticket" otherwise insists on.
  EXPECT_EQ(parse_relay_command({"ticket", "--help"}).value().kind, RelayCommand::Kind::Help);
  EXPECT_EQ(d.relay.max_rooms, 1024u);
  EXPECT_EQ(parse_relay_command({"--max-rooms", "3"}).value().serve.relay.max_rooms, 3u);
}

TEST(RelayOptions, ARoomNeedsHoursAndThePublicAddressAndMayHaveAName) {
  const auto room = parse_relay_command(
      {"room", "--hours", "12", "--public", "203.0.113.5:4380", "--name", "Salı provası", "--key-file", "k"});
  ASSERT_TRUE(room.ok()) << room.error();
  EXPECT_EQ(room.value().kind, RelayCommand::Kind::Room);
  EXPECT_EQ(room.value().room.hours, 12u);
  EXPECT_EQ(platform::to_text(room.value().room.public_address), "203.0.113.5:4380");
  // The name comes back byte for byte, with its UTF-8 letters intact.
  EXPECT_EQ(room.value().room.name, "Salı provası");
  EXPECT_EQ(room.value().key_file, "k");
  // Without --name the room's name is empty, which is no error. A private IPv4 address is accepted
  // as the public one.
  const auto unnamed =
      parse_relay_command({"room", "--hours=1", "--public=10.0.0.2:5000", "--key-file", "k"});
  ASSERT_TRUE(unnamed.ok()) << unnamed.error();
  EXPECT_EQ(unnamed.value().room.name, "");
  EXPECT_EQ(parse_relay_command({"room", "--help"}).value().kind, RelayCommand::Kind::Help);

  struct Case {
    std::vector<std::string> args;
    const char* says;
  } mistakes[] = {
      {{"room", "--public", "203.0.113.5:4380"}, "room: --hours N is needed"},
      {{"room", "--hours", "1"}, "room: --public IPv4:PORT is needed"},
      {{"room", "--hours", "1", "--public", "[2001:db8::1]:4380"},
       "--public expects the relay's IPv4 address"},
      {{"room", "--hours", "1", "--public", "relay.example:4380"},
       "--public expects the relay's IPv4 address"},
      {{"room", "--hours", "1", "--public", "0.0.0.0:4380"}, "0.0.0.0:4380 is no address to send to"},
      {{"room", "--hours", "1", "--public", "203.0.113.5:0"}, "203.0.113.5:0 is no address to send to"},
      {{"room", "--hours", "1", "--public", "203.0.113.5:4380", "--name", std::string(65, 'n')},
       "at most 64 bytes"},
      {{"room", "--hours", "1", "--public", "203.0.113.5:4380", "--name", "two\nlines"}, "without control"},
      {{"room", "--hours", "1", "--public", "203.0.113.5:4380", "--room", "band"}, "--room: unknown option"},
      {{"ticket", "--hours", "1", "--public", "203.0.113.5:4380"}, "--public: unknown option"},
      {{"ticket", "--hours", "1", "--name", "band"}, "--name: unknown option"},
      {{"--name", "band"}, "--name: unknown option"},
      {{"--max-rooms", "0"}, "--max-rooms expects a whole number from 1 to 65536"},
      {{"--max-rooms", "65537"}, "--max-rooms expects a whole number from 1 to 65536"},
  };
  for (const auto& c : mistakes) {
    const auto parsed = parse_relay_command(c.args);
    ASSERT_FALSE(parsed.ok()) << c.says;
    EXPECT_NE(parsed.error().find(c.says), std::string::npos) << parsed.error();
    // One input holds a line break of its own, which must not reach the message.
    EXPECT_EQ(parsed.error().find('\n'), std::string::npos) << parsed.error();
  }
}

TEST(RelayOptions, TheShippedConfigurationFileReads) {
  // Ties the configuration file to the parser: a setting renamed in one and not the other fails
  // here. The values checked below equal the built-in defaults, apart from the full path of the
  // key file.
  const auto shipped = parse_relay_command({"--config", VARNIK_RELAY_CONF});
  ASSERT_TRUE(shipped.ok()) << shipped.error();
  EXPECT_EQ(listen_text(shipped.value().serve), "0.0.0.0:4380 [::]:4380");
  EXPECT_EQ(shipped.value().key_file, "/var/lib/varnik-relay/relay.key");
  EXPECT_FALSE(shipped.value().serve.relay.open_mode);
  EXPECT_EQ(shipped.value().serve.relay.max_per_address, 16u);
  EXPECT_EQ(shipped.value().serve.relay.max_per_room, 64u);
  EXPECT_EQ(shipped.value().serve.relay.max_rooms, 1024u);
}

TEST(RelayOptions, MistakesAreOneLineNamingTheirPlace) {
  test::TempDir dir;
  const auto conf = dir.path() / "bad.conf";
  // The unknown setting is on the third line, after a blank one, so the expected "bad.conf:3" also
  // proves that blank lines are counted.
  write(conf, "listen = 0.0.0.0:5000\n\nspeed = 3\n");
  const auto nested = dir.path() / "nested.conf";
  // A configuration file that could name another could also name itself; refusing the setting
  // rules out such loops.
  write(nested, "config = other.conf\n");
  // Some inputs are nearly right: "1.2.3:4" lacks a number, "nan" is text that number parsers
  // often take, and "10x" begins with a valid number. Host names are not looked up. An option in
  // the place of a value counts as a missing value, so "--status-seconds --help" is an error and
  // shows no help. A line break in an argument is quoted back as "?", which turns "line\none" into
  // "line?one".
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--listen"}, "--listen needs a value"},
      {{"--listen", "1.2.3:4"}, "--listen expects an address"},
      {{"--listen", "localhost:4380"}, "--listen expects an address"},
      {{"--listen", "127.0.0.1:1", "--listen", "127.0.0.1:1"}, "given twice"},
      {{"--listen", "127.0.0.1:1", "--listen", "127.0.0.2:1"}, "one address per family"},
      {{"--max-per-address", "0"}, "--max-per-address expects a whole number"},
      {{"--max-per-room", "many"}, "--max-per-room expects a whole number"},
      {{"--metrics", "192.168.1.2:9464"}, "loopback only"},
      {{"--status-seconds", "0"}, "--status-seconds expects whole seconds"},
      {{"--source-rate", "-5"}, "--source-rate expects a number"},
      {{"--source-burst", "nan"}, "--source-burst expects a number"},
      {{"--max-registrations", "10x"}, "--max-registrations expects a whole number"},
      {{"--open=maybe"}, "--open expects true or false"},
      {{"--hours", "3"}, "--hours: unknown option"},
      {{"--bogus", "--key-file", "k"}, "--bogus: unknown option"},
      {{"--bogus=1"}, "--bogus: unknown option"},
      {{"--status-seconds", "--help"}, "--status-seconds needs a value, not the option \"--help\""},
      {{"--key-file", "--open"}, "--key-file needs a value"},
      {{"ticket"}, "--hours N is needed"},
      {{"ticket", "--hours", "0"}, "--hours expects whole hours"},
      {{"ticket", "--hours", "1", "--room", std::string(65, 'r')}, "at most 64 bytes"},
      {{"serve"}, "unexpected argument \"serve\""},
      {{"line\none"}, "unexpected argument \"line?one\""},
      {{"--listen", "0.0.0.0:1\n--open"}, "not \"0.0.0.0:1?--open\""},
      {{"--config", conf.string()}, "bad.conf:3: speed: unknown setting"},
      {{"--config", nested.string()}, "nested.conf:1: a configuration file cannot name another"},
      {{"--config", (dir.path() / "missing.conf").string()}, "cannot read the configuration file"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_relay_command(c.args);
    ASSERT_FALSE(parsed.ok()) << c.says;
    // Looks for the expected piece anywhere in the message, as the configuration file cases have a
    // temporary folder's path in front of it.
    EXPECT_NE(parsed.error().find(c.says), std::string::npos) << parsed.error();
    EXPECT_EQ(parsed.error().find('\n'), std::string::npos) << parsed.error();
  }
}

TEST(RelayKeyFile, MadeOnceForItsOwnerAndNeverOverwritten) {
  test::TempDir dir;
  // The "state" folder does not exist yet, so making the key has to make the folder as well.
  const auto file = dir.path() / "state" / "relay.key";
  const auto made = load_or_create_key(file);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_TRUE(made.value().created);
  EXPECT_EQ(read(file).size(), 65u);  // 64 hex digits and a line end
#ifndef _WIN32
  // The mask keeps the nine read, write and execute bits, which must come to exactly 0600.
  const auto perms = std::filesystem::status(file).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
  const auto again = load_or_create_key(file);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_FALSE(again.value().created);
  // The second call returns the stored key. A new one would make tickets from the first useless.
  EXPECT_EQ(again.value().key, made.value().key);

  // A file that is not a key is an error, and stays as it was.
  for (const std::string& contents :
       std::vector<std::string>{"", "not a key\n", std::string(62, 'a') + "\n", std::string(66, 'a')}) {
    // Rewriting the file in place keeps its owner-only mode, so the refusal is about the contents
    // and not the permissions. Two of the contents are hexadecimal digits of the wrong number, 62
    // and 66 where 64 are needed, so checking the characters alone would not be enough.
    write(file, contents);
    const auto bad = load_or_create_key(file);
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("does not hold a relay key"), std::string::npos) << bad.error();
    EXPECT_EQ(read(file), contents);
  }
}

// Whoever could plant the key file, or read it, could mint tickets: a key file that is not a plain
// file of this user's that nobody else may read or write is refused, and left as it is.
TEST(RelayKeyFile, RefusedUnlessAPlainFileOfItsOwnerAlone) {
  test::TempDir dir;
  const auto good = dir.path() / "good.key";
  ASSERT_TRUE(load_or_create_key(good).ok());
  // The planted files get a key that is good in itself, which leaves their mode or owner as the
  // one reason to refuse them.
  const std::string key_text = read(good);
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    // Puts the unsuitable thing at the given path. A failed ASSERT inside it leaves the lambda,
    // not the test.
    std::function<void(const std::filesystem::path&)> plant;
    const char* says;
  } cases[] = {
      {"a FIFO", [](const auto& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "not a regular file"},
      {"a folder", [](const auto& f) { std::filesystem::create_directory(f); }, "not a regular file"},
      {"a link to a good key", [&](const auto& f) { std::filesystem::create_symlink(good, f); },
       "symbolic link"},
      {"readable by the group",
       [&](const auto& f) {
         // The mode of a new file depends on the umask, so chmod sets it outright afterwards. 0640
         // adds reading for the group to an otherwise private file.
         write(f, key_text);
         ::chmod(f.c_str(), 0640);
       },
       "others may read or write it"},
      {"writable by anyone",
       [&](const auto& f) {
         // 0602 lets others write but not read: either permission on its own is enough for a
         // refusal.
         write(f, key_text);
         ::chmod(f.c_str(), 0602);
       },
       "others may read or write it"},
      {"another user's",
       [&](const auto& f) {
         // The mode is the accepted 0600, so the owner is all that is wrong here.
         write(f, key_text);
         ::chmod(f.c_str(), 0600);
         if (root) {
           ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
         }
       },
       "belongs to another user"},
  };
  // Numbers the paths so that no case meets what an earlier one planted.
  int n = 0;
  for (const auto& c : cases) {
    if (std::string_view(c.name) == "another user's" && !root) continue;  // only root can give it away
    const auto file = dir.path() / ("planted" + std::to_string(++n) + ".key");
    c.plant(file);
    // Opening a FIFO for reading normally waits until something opens it for writing. The load has
    // to notice what it was given and return at once, so its time is limited.
    const auto started = std::chrono::steady_clock::now();
    const auto loaded = load_or_create_key(file);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.name;
    ASSERT_FALSE(loaded.ok()) << c.name;
    EXPECT_NE(loaded.error().find(c.says), std::string::npos) << c.name << ": " << loaded.error();
    // The message must name the file, so that whoever runs the relay knows which one to look at.
    EXPECT_NE(loaded.error().find(file.string()), std::string::npos) << loaded.error();
    std::error_code ec;
    // symlink_status looks at the link itself and not at its target, so this fails if the link was
    // removed, even though the good key is still there.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file, ec)))
        << c.name << ": left as it was";
  }
  // One case linked to this file, so a load that wrote through the link would show here.
  EXPECT_EQ(read(good), key_text);
}

TEST(RelayKeyFile, ItsFolderIsItsOwnersAloneWhateverTheUmask) {
  test::TempDir dir;
  // 0 takes nothing away, so a folder made with default permissions would be open to others. 0277
  // takes away the owner's write bit too: 0700 becomes 0500, a folder in which the next level
  // could not be made. The mode therefore has to be set explicitly at each level.
  for (const ::mode_t mask : {::mode_t{0}, ::mode_t{022}, ::mode_t{0277}}) {
    const auto top = dir.path() / ("umask" + std::to_string(mask));
    const auto file = top / "state" / "relay.key";
    // The umask belongs to the whole process. It is put back before the first assertion, because a
    // failing ASSERT returns from the test and would leave it changed for the tests that follow.
    const ::mode_t was = ::umask(mask);
    const auto made = load_or_create_key(file);
    ::umask(was);
    ASSERT_TRUE(made.ok()) << mask << ": " << made.error();
    // Both missing levels are checked, as creating a path in one call could leave the upper folder
    // with looser permissions.
    for (const auto& folder : {top, top / "state"}) {
      struct stat st {};
      ASSERT_EQ(::stat(folder.c_str(), &st), 0);
      // The mask 07777 includes the set-user, set-group and sticky bits, so the mode must be 0700
      // and nothing more.
      EXPECT_EQ(st.st_mode & 07777, 0700u) << folder << " under umask " << mask;
    }
  }
  // A folder that is there already is left as it is.
  const auto shared = dir.path() / "existing";
  // chmod fixes the mode at 0755 whatever the umask. The key is still made in such a folder, and
  // the folder keeps its mode.
  std::filesystem::create_directory(shared);
  ::chmod(shared.c_str(), 0755);
  ASSERT_TRUE(load_or_create_key(shared / "relay.key").ok());
  struct stat st {};
  ASSERT_EQ(::stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// The program itself: every command line it refuses, and a start that fails on a busy port, leave
// no key and no folder behind. A command line it takes makes the key (so the check can fail).
TEST(RelayProgram, ACommandLineItRefusesCreatesNothing) {
  namespace asio = boost::asio;
  asio::io_context io;
  // Port 0 lets the system pick a free port. The two sockets hold their ports for as long as they
  // live, so they must outlast the loop for the busy cases to be busy.
  asio::ip::udp::socket busy_udp(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::acceptor busy_tcp(io, {asio::ip::address_v4::loopback(), 0});
  const std::string udp_port = std::to_string(busy_udp.local_endpoint().port());
  const std::string tcp_port = std::to_string(busy_tcp.local_endpoint().port());
  // The accepted cases are commands that end by themselves. A relay that started to serve would
  // keep running and fail the time limit below, so a valid serve command has no place in this
  // table.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool accepted;
  } cases[] = {
      {"two addresses of one family", {"--listen", "127.0.0.1:0", "--listen", "127.0.0.2:0"}, false},
      {"an unknown option", {"--listen", "127.0.0.1:0", "--bogus"}, false},
      {"a bad value", {"--listen", "127.0.0.1:0", "--max-per-address", "0"}, false},
      {"a busy port", {"--listen", "127.0.0.1:" + udp_port}, false},
      {"a busy metrics port", {"--listen", "127.0.0.1:0", "--metrics", "127.0.0.1:" + tcp_port}, false},
      {"a ticket without hours", {"ticket"}, false},
      {"a ticket", {"ticket", "--hours", "1"}, true},
      {"a room without its public address", {"room", "--hours", "1"}, false},
      {"a room", {"room", "--hours", "1", "--public", "127.0.0.1:4380"}, true},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so that a key made by one cannot be mistaken for the work of
    // the next.
    test::TempDir dir;
    const auto state = dir.path() / "state";
    platform::ChildProcessOptions o;
    o.program = VARNIK_RELAY_PROGRAM;
    o.arguments = c.args;
    // Both places where state could go lie inside the temporary folder, so a stray write can be
    // seen. STATE_DIRECTORY must win: the last check of the loop expects "local" to stay absent
    // even when a key is made.
    o.environment = {{"STATE_DIRECTORY", state.string()}, {"LOCALAPPDATA", (dir.path() / "local").string()}};
    o.output_file = dir.path() / "output";
    auto child = platform::ChildProcess::start(o);
    ASSERT_TRUE(child.ok()) << child.error();
    // Gives no exit code if the program is still running after 10 s, which would mean that it had
    // begun to serve.
    const auto code = child.value().wait_for(std::chrono::seconds(10));
    ASSERT_TRUE(code) << c.name << ": still running";
    EXPECT_EQ(*code == 0, c.accepted) << c.name << ": " << read(dir.path() / "output");
    // The comparison works both ways: a refused command must leave no key, and an accepted one
    // must leave it. The folder is checked apart, since it could be made before the refusal.
    EXPECT_EQ(std::filesystem::exists(state / "relay.key"), c.accepted) << c.name;
    EXPECT_EQ(std::filesystem::exists(state), c.accepted) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "local")) << c.name;
  }
}

// "varnik-relay room": the code is the output's last line, and the only place its secret shows; its
// ticket is one the relay's key made, good for the hours asked, for the room's name.
TEST(RelayProgram, ARoomsCodeIsTheLastLineAndHoldsAValidTicket) {
  test::TempDir dir;
  const auto key_file = dir.path() / "relay.key";
  platform::ChildProcessOptions o;
  o.program = VARNIK_RELAY_PROGRAM;
  o.arguments = {"room",   "--hours",  "3",          "--public",       "198.51.100.20:4380",
                 "--name", "Perşembe", "--key-file", key_file.string()};
  o.output_file = dir.path() / "output";
  std::vector<std::string> codes;
  // The same command twice: the first run makes the key file and the second finds it, so a
  // difference between the codes comes from the room's secret and ticket and not from the
  // arguments.
  for (int run = 0; run < 2; ++run) {
    auto child = platform::ChildProcess::start(o);
    ASSERT_TRUE(child.ok()) << child.error();
    // A run that is still going after 10 s has no exit code and so fails this too.
    ASSERT_EQ(child.value().wait_for(std::chrono::seconds(10)), 0) << read(dir.path() / "output");
    std::string output = read(dir.path() / "output");
    ASSERT_FALSE(output.empty());
    ASSERT_EQ(output.back(), '\n');
    // Without the final line end, what follows the last remaining one is the last line. If there
    // is none, rfind gives npos, adding 1 wraps to 0, and the whole output is taken.
    output.pop_back();
    const std::string code = output.substr(output.rfind('\n') + 1);
    // find gives the first occurrence, so it equals the position at the end only if the code does
    // not appear earlier as well.
    EXPECT_EQ(output.find(code), output.size() - code.size()) << "the code shows once, last";
    codes.push_back(code);
  }
  EXPECT_NE(codes[0], codes[1]) << "a new secret (and ticket) each time";

  // Base64 text decodes to fewer bytes than it has characters, so the code's own length is room
  // enough. `n` receives the real length and the resize below cuts off the rest. With no
  // characters to ignore and no end pointer, sodium reports an error unless the whole code is
  // valid.
  std::string json(codes[0].size(), '\0');
  std::size_t n = 0;
  ASSERT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(json.data()), json.size(), codes[0].data(),
                        codes[0].size(), nullptr, &n, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING),
      0);
  json.resize(n);
  // Compares the text and not a parsed object, so the order of the fields, the spacing and the
  // version are all held fixed. It ends with the quote that opens the ticket's value.
  const std::string head = R"({"v":1,"aktarici":"198.51.100.20:4380","bilet":")";
  ASSERT_EQ(json.rfind(head, 0), 0u) << json;
  // Hexadecimal text holds no quotes, so the next quote closes the ticket.
  const std::size_t ticket_end = json.find('"', head.size());
  const auto ticket = akis::wire::decode_hex_text(json.substr(head.size(), ticket_end - head.size()));
  ASSERT_TRUE(ticket);
  const std::string rest = json.substr(ticket_end);
  ASSERT_EQ(rest.rfind(R"(","oda":")", 0), 0u) << json;
  // The 9 is the length of the separator just checked, from the quote that closes the ticket to
  // the one that opens the secret.
  const std::string secret = rest.substr(9, rest.find('"', 9) - 9);
  // 32 bytes are 256 bits; at 6 bits a character that takes 43 characters without padding.
  EXPECT_EQ(secret.size(), 43u) << "32 bytes in base64url";
  // Nothing may follow the name but the closing brace, and its letters stand as plain UTF-8, not
  // as escapes.
  EXPECT_EQ(rest.substr(9 + secret.size()), R"(","ad":"Perşembe"})");
  const std::string output = read(dir.path() / "output");
  EXPECT_EQ(output.find(secret), std::string::npos) << "the secret only inside the code";

  const auto key = load_or_create_key(key_file);
  ASSERT_TRUE(key.ok()) << key.error();
  // Finding the key already there shows that the program stored it where --key-file said. A key
  // made here would not fit the ticket.
  EXPECT_FALSE(key.value().created);
  const std::int64_t now = platform::wall_clock_seconds();
  const auto checked = relay::check_ticket(key.value().key, *ticket, now);
  EXPECT_EQ(checked.check, relay::TicketCheck::Valid);
  // Bound to the room the secret gives: its seats are the band's.
  sifre::RoomSecret room_secret{};
  ASSERT_EQ(sodium_base642bin(room_secret.data(), room_secret.size(), secret.data(), secret.size(), nullptr,
                              &n, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING),
            0);
  ASSERT_EQ(n, room_secret.size());
  // The ticket names the room by the id derived from the secret, so the code's two parts must
  // belong together.
  EXPECT_EQ(checked.bound_room, sifre::derive_room_keys(room_secret).room_id);
  // Three hours are 10800 s, and 120 s more is past the end. The ticket is the same one; the time
  // passed in is the one thing that changed.
  EXPECT_EQ(relay::check_ticket(key.value().key, *ticket, now + 3 * 3600 + 120).check,
            relay::TicketCheck::Expired);
}

}  // namespace
}  // namespace varnik::relay_tool
