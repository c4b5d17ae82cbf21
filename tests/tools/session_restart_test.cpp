// Two instances of the plug-in, each in its own varnik-host, come back from their projects' state
// and their secrets files into the room they were in, and hear each other, with no page ever
// connected to either.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/child_process.hpp"
#include "support/temp_dir.hpp"
#include "varnik_host/wav.hpp"

namespace varnik::tools {
namespace {

using nlohmann::json;

// A file that does not exist yet gives an empty string, not an error, so the wait for the relay's
// port can call this before anything has been written.
std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes a secrets file for its owner alone. The file must lie below a folder named "state",
// because that name is what ends the walk up its parents; on a path without one the walk would
// stay at the root and go on for ever.
void write_private(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  // For state/Varnik/VarnikVST/oturumlar/x.json this narrows oturumlar, then VarnikVST, then
  // Varnik, and leaves state itself alone.
  for (auto folder = file.parent_path(); folder.filename() != "state"; folder = folder.parent_path())
    ::chmod(folder.c_str(), 0700);
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // mode is changed.
  std::ofstream(file, std::ios::binary) << text;
  ::chmod(file.c_str(), 0600);
}

// A failed start throws, since gtest's fatal assertions can stand only in functions that return
// void; gtest reports the exception as a failure of the test.
platform::ChildProcess start(const std::filesystem::path& program, std::vector<std::string> arguments,
                             const std::filesystem::path& output, const test::TempDir& dir) {
  platform::ChildProcessOptions o;
  o.program = program;
  o.arguments = std::move(arguments);
  // All the children of a test share this folder, so the hosts find the secrets written below it
  // and write to one debug.log there.
  o.environment = {{"LOCALAPPDATA", (dir.path() / "state").string()},
                   {"VARNIK_STUN_SERVERS", ""},
                   {"VARNIK_LAN_PROBE", ""}};
  o.output_file = output;
  auto child = platform::ChildProcess::start(o);
  if (!child.ok()) throw std::runtime_error(child.error());
  return std::move(child).value();
}

// The level of `frequency` in the left channel of the last `seconds` of a stereo recording.
double tone_level(const WavData& wav, double frequency, double seconds) {
  // Left and right samples alternate, so a frame is two values.
  const std::size_t frames = wav.stereo.size() / 2;
  const auto n = std::min(frames, static_cast<std::size_t>(seconds * wav.sample_rate));
  double re = 0, im = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(i) / wav.sample_rate;
    // Takes the left sample of the window's ith frame. With 9 s at 48 kHz and a window of 3 s,
    // frames is 432000 and n 144000, so the first index read is 2 * 288000 = 576000.
    const double x = wav.stereo[2 * (frames - n + i)];
    re += x * std::cos(phase);
    im += x * std::sin(phase);
  }
  // A sine of amplitude A sums to about A * n / 2 whatever its phase, so doubling and dividing by
  // n gives A back. In 3 s both 440 and 660 Hz fit a whole number of cycles (1320 and 1980), so
  // neither adds to the other's level. An empty recording gives 0 instead of a division by zero.
  return n == 0 ? 0 : 2 * std::hypot(re, im) / static_cast<double>(n);
}

// The last line `varnik-relay room` printed: the room code.
std::string last_line(const std::string& output) {
  std::istringstream in(output);
  std::string last;
  // Blank lines after the code do not replace it; output without text gives an empty string.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) last = line;
  return last;
}

// The order matters: the relay's port goes into the room code, and the code goes into the hosts'
// secrets files, so the relay must be listening before the room is minted and the files must be
// written before a host starts.
TEST(SessionRestart, TwoInstancesRejoinTheirRoomFromTheProjectAndHearEachOtherWithNoPage) {
  test::TempDir dir;
  const auto key = (dir.path() / "relay.key").string();
  const auto relay_out = dir.path() / "relay.txt";
  // Port 0 lets the system pick a free one, which is then read from the relay's output.
  auto relay = start(VARNIK_RELAY_PROGRAM, {"--listen", "127.0.0.1:0", "--key-file", key}, relay_out, dir);
  std::string port;
  // Up to 200 looks, 25 ms apart, give the relay about 5 s to start.
  for (int i = 0; i < 200 && port.empty(); ++i) {
    const std::string text = read(relay_out);
    const std::size_t at = text.find("listening on 127.0.0.1:");
    // The searched text is 23 characters long, and stoul stops at the first character after the
    // digits.
    if (at != std::string::npos) port = std::to_string(std::stoul(text.substr(at + 23)));
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_FALSE(port.empty()) << read(relay_out);
  // Signs with the key file the relay was started with. Waiting for its exit makes sure the whole
  // output is there to read.
  auto minting = start(VARNIK_RELAY_PROGRAM,
                       {"room", "--hours", "1", "--public", "127.0.0.1:" + port, "--key-file", key},
                       dir.path() / "room.txt", dir);
  ASSERT_EQ(minting.wait(), 0) << read(dir.path() / "room.txt");
  const std::string room_code = last_line(read(dir.path() / "room.txt"));
  ASSERT_FALSE(room_code.empty());

  // What each page saved before the restart: its public part in the project, its room code in
  // the secrets file of its session id.
  const struct {
    // Also names the member's state file, secrets file, output folder and log text, so the two
    // must differ.
    const char* id;
    const char* uye;
    const char* input;
    double tone;
  } members[] = {{"00000000000000a1", "1111111111111111", "sine:440", 440},
                 {"00000000000000b2", "2222222222222222", "sine:660", 660}};
  // Both hosts are started before either is waited for, so that they play at the same time and can
  // hear each other.
  std::vector<platform::ChildProcess> hosts;
  for (const auto& m : members) {
    // The session is stored as JSON text inside a JSON string, hence one dump() here and another
    // around it.
    const json acik = {
        {"oturum_kimligi", m.id}, {"uye", m.uye}, {"ad", m.uye}, {"gonder", true}, {"esler", json::array()}};
    const json state = {{"version", "1"}, {"fields", {{"oturum", {{"string", acik.dump()}}}}}};
    std::ofstream(dir.path() / (std::string(m.id) + ".state")) << state.dump();
    write_private(dir.path() / "state" / "Varnik" / "VarnikVST" / "oturumlar" / (std::string(m.id) + ".json"),
                  json{{"bilet", ""}, {"oda", room_code}, {"davetler", json::object()}}.dump());
  }
  for (const auto& m : members)
    hosts.push_back(
        start(VARNIK_HOST_PROGRAM,
              {VARNIK_BUNDLE, "--seconds", "9", "--input", m.input, "--state-in",
               (dir.path() / (std::string(m.id) + ".state")).string(), "--out", (dir.path() / m.id).string()},
              dir.path() / (std::string(m.id) + ".txt"), dir));
  for (std::size_t i = 0; i < hosts.size(); ++i)
    ASSERT_EQ(hosts[i].wait(), 0) << read(dir.path() / (std::string(members[i].id) + ".txt"));
  // The relay is stopped only after both hosts have ended, since they need it throughout.
  relay.request_stop();
  EXPECT_EQ(relay.wait(), 0);

  const std::string log = read(dir.path() / "state" / "Varnik" / "VarnikVST" / "debug.log");
  EXPECT_EQ(log.find("WebSocket istemci baglandi"), std::string::npos) << "a page connected";
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(members[i].id);
    const auto wav = read_wav((dir.path() / members[i].id / "instance-1.wav").string());
    ASSERT_TRUE(wav.ok()) << wav.error();
    // Its own track, and in the last seconds the other's on top.
    const double own = tone_level(wav.value(), members[i].tone, 3);
    // 1 - i is the other member. Measuring the last 3 of the 9 s leaves the first 6 for starting
    // and rejoining the room.
    const double other = tone_level(wav.value(), members[1 - i].tone, 3);
    EXPECT_GT(own, 0.1);
    EXPECT_GT(other, 0.05) << log;
  }
}

}  // namespace
}  // namespace varnik::tools
