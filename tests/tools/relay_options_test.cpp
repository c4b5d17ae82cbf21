// varnik-relay's settings from the command line and its file, and its key file.

#include <gtest/gtest.h>

#include <fstream>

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
        "key-file = /var/lib/varnik-relay/relay.key\n");
  const auto both = parse_relay_command(
      {"--config", conf.string(), "--listen", "127.0.0.1:6000", "--open=false", "--status-seconds=5"});
  ASSERT_TRUE(both.ok()) << both.error();
  const ServerSettings& o = both.value().serve;
  EXPECT_EQ(listen_text(o), "127.0.0.1:6000");  // the command line's list replaces the file's
  EXPECT_FALSE(o.relay.open_mode);
  EXPECT_EQ(o.relay.source_rate, 250.5);
  EXPECT_EQ(platform::to_text(*o.metrics), "[::1]:9464");
  EXPECT_EQ(both.value().key_file, "/var/lib/varnik-relay/relay.key");
  EXPECT_EQ(o.status_seconds, 5u);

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

}  // namespace
}  // namespace varnik::relay_tool
