// varnik-relay's settings from the command line and its file, and its key file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <fstream>
#include <functional>
#include <string_view>

#include "platform/child_process.hpp"
#include "platform/socket_address_text.hpp"
#include "support/temp_dir.hpp"
#include "varnik_relay/key_file.hpp"
#include "varnik_relay/relay_options.hpp"

namespace varnik::relay_tool {
namespace {

void write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string listen_text(const ServerSettings& o) {
  std::string s;
  for (const auto& a : o.listen)
    s += (s.empty() ? "" : " ") + platform::to_text(a);
  return s;
}

TEST(RelayOptions, DefaultsThenTheFileThenTheCommandLine) {
  const auto plain = parse_relay_command({});
  ASSERT_TRUE(plain.ok()) << plain.error();
  const ServerSettings& d = plain.value().serve;
  EXPECT_EQ(plain.value().kind, RelayCommand::Kind::Serve);
  EXPECT_EQ(listen_text(d), "0.0.0.0:4380 [::]:4380");
  EXPECT_FALSE(d.relay.open_mode);
  EXPECT_FALSE(d.metrics);
  EXPECT_EQ(d.status_seconds, 60u);
  EXPECT_EQ(d.relay.max_per_address, 16u);
  EXPECT_EQ(d.relay.max_per_room, 64u);
  EXPECT_EQ(plain.value().key_file.filename(), "relay.key");

  test::TempDir dir;
  const auto conf = dir.path() / "relay.conf";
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
  const auto both = parse_relay_command({"--config", conf.string(), "--listen", "127.0.0.1:6000",
                                         "--open=false", "--status-seconds=5", "--max-per-room", "9"});
  ASSERT_TRUE(both.ok()) << both.error();
  const ServerSettings& o = both.value().serve;
  EXPECT_EQ(listen_text(o), "127.0.0.1:6000");  // the command line's list replaces the file's
  EXPECT_FALSE(o.relay.open_mode);
  EXPECT_EQ(o.relay.source_rate, 250.5);
  EXPECT_EQ(platform::to_text(*o.metrics), "[::1]:9464");
  EXPECT_EQ(both.value().key_file, "/var/lib/varnik-relay/relay.key");
  EXPECT_EQ(o.status_seconds, 5u);
  EXPECT_EQ(o.relay.max_per_address, 40u);
  EXPECT_EQ(o.relay.max_per_room, 9u);

  const auto ticket =
      parse_relay_command({"ticket", "--hours", "48", "--room", "band room", "--key-file", "k"});
  ASSERT_TRUE(ticket.ok()) << ticket.error();
  EXPECT_EQ(ticket.value().kind, RelayCommand::Kind::Ticket);
  EXPECT_EQ(ticket.value().ticket.hours, 48u);
  EXPECT_EQ(ticket.value().ticket.room, "band room");
  EXPECT_EQ(ticket.value().key_file, "k");
  EXPECT_EQ(parse_relay_command({"ticket", "--help"}).value().kind, RelayCommand::Kind::Help);
}

TEST(RelayOptions, TheShippedConfigurationFileReads) {
  const auto shipped = parse_relay_command({"--config", VARNIK_RELAY_CONF});
  ASSERT_TRUE(shipped.ok()) << shipped.error();
  EXPECT_EQ(listen_text(shipped.value().serve), "0.0.0.0:4380 [::]:4380");
  EXPECT_EQ(shipped.value().key_file, "/var/lib/varnik-relay/relay.key");
  EXPECT_FALSE(shipped.value().serve.relay.open_mode);
  EXPECT_EQ(shipped.value().serve.relay.max_per_address, 16u);
  EXPECT_EQ(shipped.value().serve.relay.max_per_room, 64u);
}

TEST(RelayOptions, MistakesAreOneLineNamingTheirPlace) {
  test::TempDir dir;
  const auto conf = dir.path() / "bad.conf";
  write(conf, "listen = 0.0.0.0:5000\n\nspeed = 3\n");
  const auto nested = dir.path() / "nested.conf";
  write(nested, "config = other.conf\n");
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
    EXPECT_NE(parsed.error().find(c.says), std::string::npos) << parsed.error();
    EXPECT_EQ(parsed.error().find('\n'), std::string::npos) << parsed.error();
  }
}

TEST(RelayKeyFile, MadeOnceForItsOwnerAndNeverOverwritten) {
  test::TempDir dir;
  const auto file = dir.path() / "state" / "relay.key";
  const auto made = load_or_create_key(file);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_TRUE(made.value().created);
  EXPECT_EQ(read(file).size(), 65u);  // 64 hex digits and a line end
#ifndef _WIN32
  const auto perms = std::filesystem::status(file).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
  const auto again = load_or_create_key(file);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_FALSE(again.value().created);
  EXPECT_EQ(again.value().key, made.value().key);

  // A file that is not a key is an error, and stays as it was.
  for (const std::string& contents :
       std::vector<std::string>{"", "not a key\n", std::string(62, 'a') + "\n", std::string(66, 'a')}) {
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
  const std::string key_text = read(good);
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
    const char* says;
  } cases[] = {
      {"a FIFO", [](const auto& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); }, "not a regular file"},
      {"a folder", [](const auto& f) { std::filesystem::create_directory(f); }, "not a regular file"},
      {"a link to a good key", [&](const auto& f) { std::filesystem::create_symlink(good, f); },
       "symbolic link"},
      {"readable by the group",
       [&](const auto& f) {
         write(f, key_text);
         ::chmod(f.c_str(), 0640);
       },
       "others may read or write it"},
      {"writable by anyone",
       [&](const auto& f) {
         write(f, key_text);
         ::chmod(f.c_str(), 0602);
       },
       "others may read or write it"},
      {"another user's",
       [&](const auto& f) {
         write(f, key_text);
         ::chmod(f.c_str(), 0600);
         if (root) {
           ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
         }
       },
       "belongs to another user"},
  };
  int n = 0;
  for (const auto& c : cases) {
    if (std::string_view(c.name) == "another user's" && !root) continue;  // only root can give it away
    const auto file = dir.path() / ("planted" + std::to_string(++n) + ".key");
    c.plant(file);
    const auto started = std::chrono::steady_clock::now();
    const auto loaded = load_or_create_key(file);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.name;
    ASSERT_FALSE(loaded.ok()) << c.name;
    EXPECT_NE(loaded.error().find(c.says), std::string::npos) << c.name << ": " << loaded.error();
    EXPECT_NE(loaded.error().find(file.string()), std::string::npos) << loaded.error();
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file, ec)))
        << c.name << ": left as it was";
  }
  EXPECT_EQ(read(good), key_text);
}

TEST(RelayKeyFile, ItsFolderIsItsOwnersAloneWhateverTheUmask) {
  test::TempDir dir;
  for (const ::mode_t mask : {::mode_t{0}, ::mode_t{022}, ::mode_t{0277}}) {
    const auto top = dir.path() / ("umask" + std::to_string(mask));
    const auto file = top / "state" / "relay.key";
    const ::mode_t was = ::umask(mask);
    const auto made = load_or_create_key(file);
    ::umask(was);
    ASSERT_TRUE(made.ok()) << mask << ": " << made.error();
    for (const auto& folder : {top, top / "state"}) {
      struct stat st {};
      ASSERT_EQ(::stat(folder.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u) << folder << " under umask " << mask;
    }
  }
  // A folder that is there already is left as it is.
  const auto shared = dir.path() / "existing";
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
  asio::ip::udp::socket busy_udp(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::acceptor busy_tcp(io, {asio::ip::address_v4::loopback(), 0});
  const std::string udp_port = std::to_string(busy_udp.local_endpoint().port());
  const std::string tcp_port = std::to_string(busy_tcp.local_endpoint().port());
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
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto state = dir.path() / "state";
    platform::ChildProcessOptions o;
    o.program = VARNIK_RELAY_PROGRAM;
    o.arguments = c.args;
    o.environment = {{"STATE_DIRECTORY", state.string()}, {"LOCALAPPDATA", (dir.path() / "local").string()}};
    o.output_file = dir.path() / "output";
    auto child = platform::ChildProcess::start(o);
    ASSERT_TRUE(child.ok()) << child.error();
    const auto code = child.value().wait_for(std::chrono::seconds(10));
    ASSERT_TRUE(code) << c.name << ": still running";
    EXPECT_EQ(*code == 0, c.accepted) << c.name << ": " << read(dir.path() / "output");
    EXPECT_EQ(std::filesystem::exists(state / "relay.key"), c.accepted) << c.name;
    EXPECT_EQ(std::filesystem::exists(state), c.accepted) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "local")) << c.name;
  }
}

}  // namespace
}  // namespace varnik::relay_tool
