/*
 * Starts one host per member with a common start time, sends each the same relay, ticket and
 * freshly made secret, and follows them once a second until they have all exited. Then it reads
 * back what each host played and measures every talker and listener pair against the talker's
 * tune. The phases must keep this order: the messages need connected links, and the measurements
 * need the finished recordings of all members. A failure in any phase returns an error text
 * instead of a partial result.
 */
#include "varnik_demo/room_session.hpp"

#include <sodium.h>

#include <array>
#include <memory>
#include <optional>
#include <thread>

#include "platform/clock.hpp"
#include "platform/random.hpp"
#include "platform/stop_request.hpp"
#include "varnik_demo/host_instance.hpp"
#include "varnik_demo/tune.hpp"
#include "varnik_host/wav.hpp"

namespace varnik::demo {
namespace {

using Clock = std::int64_t;  // platform::monotonic_micros readings

// Loading, engine start, and the room: registration, the first cards read, the peers pinged.
constexpr Clock kStartDelayMicros = 5'000'000;
// How far past the planned end the hosts may still run, for instance while writing their
// recordings, before the room is given up.
constexpr Clock kEndGraceMicros = 30'000'000;

// Returns at once when the moment has already passed, so a late caller catches up without waiting.
void sleep_until(Clock when) {
  const Clock wait = when - platform::monotonic_micros();
  if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait));
}

// Members are destroyed in reverse order of declaration, so the link goes before the host it talks
// to.
struct Member {
  std::string name;
  std::vector<float> tune;
  std::unique_ptr<HostInstance> host;
  std::unique_ptr<ControlLink> link;
  std::uint16_t control_port = 0;
};

// Takes at most 32 bytes and returns nullopt for more, or when the random source fails. The text
// is sized with room for libsodium's terminator: 32 bytes make 43 base64 characters plus one, and
// 8 bytes make 16 hex digits plus one.
std::optional<std::string> random_text(std::size_t bytes, bool hex) {
  std::array<std::uint8_t, 32> raw{};
  if (bytes > raw.size() || !platform::fill_random(std::span(raw).first(bytes))) return std::nullopt;
  std::string text(
      hex ? 2 * bytes + 1 : sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  if (hex) {
    sodium_bin2hex(text.data(), text.size(), raw.data(), bytes);
  } else {
    sodium_bin2base64(text.data(), text.size(), raw.data(), bytes, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  }
  // Cuts off the terminator, which would otherwise count as part of the string and be sent along
  // with it.
  text.resize(text.find('\0'));
  // Wipes the raw bytes with a call that the compiler may not drop; the encoded text lives on with
  // the caller.
  sodium_memzero(raw.data(), raw.size());
  return text;
}

// Gives nullopt as long as the listener's report does not list that talker, which callers pass on
// as "no row".
std::optional<PeerRow> row_for(const std::vector<PeerRow>& rows, const std::string& kimlik) {
  for (const auto& row : rows)
    if (row.kimlik == kimlik) return row;
  return std::nullopt;
}

}  // namespace

std::string member_name(std::size_t index) {
  return std::string(1, static_cast<char>('A' + index));
}

common::Result<RoomSessionResult, std::string> run_room_session(const RoomSessionConfig& config,
                                                                std::FILE* progress) {
  namespace fs = std::filesystem;
  // The upper bound also keeps member_name within the letters: index 15 gives "P".
  if (config.members < 2 || config.members > 16) return std::string("a room of 2 to 16 members");
  std::error_code ec;
  fs::create_directories(config.out_dir, ec);
  if (ec) return "cannot make " + config.out_dir.string() + ": " + ec.message();
  // Made once, outside the loop, because all members have to present the same secret to land in
  // the same room.
  const auto secret = random_text(32, false);
  if (!secret) return std::string("no random bytes for the room's secret");

  std::vector<Member> members(config.members);
  // One start time for all hosts. It is fixed before the tunes are made and written, so that work
  // uses up part of the delay as well.
  const Clock start_at = platform::monotonic_micros() + kStartDelayMicros;
  for (std::size_t i = 0; i < members.size(); ++i) {
    Member& m = members[i];
    m.name = member_name(i);
    // The differing last argument gives each member its own tune, which is what lets a recording
    // with several talkers be told apart.
    m.tune = make_tune(config.rate, config.seconds, static_cast<std::uint32_t>(i + 1));
    std::string folder = m.name;
    folder[0] = static_cast<char>(folder[0] - 'A' + 'a');
    const fs::path input = config.out_dir / (folder + "-input.wav");
    if (!tools::write_wav(input.string(), config.rate, m.tune))
      return "cannot write the tunes into " + config.out_dir.string();
    auto host = HostInstance::start({config.host_program,
                                     config.plugin,
                                     config.out_dir / folder,
                                     input.string(),
                                     true,
                                     config.rate,
                                     config.block,
                                     config.seconds,
                                     start_at,
                                     {},
                                     {},
                                     {}});
    if (!host.ok()) return host.error();
    m.host = std::move(host).value();
  }
  const nlohmann::json mode = latency_mode_message(config.latency_mode);
  // A separate loop, so that every host has been launched before the first connection is
  // attempted.
  for (Member& m : members) {
    auto connected = connect_instance(*m.host, m.name);
    if (!connected.ok()) return connected.error();
    m.link = std::move(connected.value().link);
    m.control_port = connected.value().control_port;
    const auto uye = random_text(8, true);
    if (!uye) return std::string("no random bytes for a participant id");
    m.link->follow_room();
    if (!m.link->send(mode) ||
        !m.link->send(room_message(config.relay_address, config.ticket, *secret, m.name, *uye)))
      return m.name + " closed its control connection during set-up";
    m.link->start_reading();
  }
  if (progress) {
    std::fprintf(progress, "Room on the relay %s:", config.relay_address.c_str());
    for (const Member& m : members)
      std::fprintf(progress, "  %s (control port %u, UDP %u)", m.name.c_str(), m.control_port,
                   m.link->greeting().udp_port);
    std::fprintf(progress, "\n");
    std::fflush(progress);
  }

  // How `listener` hears `talker` by its newest report.
  const auto row_of = [&](const Member& talker, const Member& listener) {
    // A talker is recognised by the relay id from its own greeting, since that is what the
    // listener's rows carry in `kimlik`.
    return row_for(listener.link->latest_rows(), talker.link->greeting().relay_id_text);
  };
  const Clock end_at = start_at + static_cast<Clock>(config.seconds * 1e6);
  bool stopping = false;
  for (int tick = 1;; ++tick) {
    // Each tick is counted from start_at rather than from the previous one, so slow printing does
    // not add up to drift.
    const Clock at = start_at + tick * Clock{1'000'000};
    sleep_until(at);
    bool any_runs = false;
    // poll() stands first in the expression so that every host is polled; with any_runs in front,
    // the first running host would short-circuit the rest.
    for (Member& m : members)
      any_runs = !m.host->process().poll() || any_runs;
    if (!any_runs) break;
    // Asks the hosts to stop only once, then keeps looping until they exit, so a shortened room is
    // still measured.
    if (platform::stop_requested() && !stopping) {
      stopping = true;
      for (Member& m : members)
        m.host->process().request_stop();
      if (progress) std::fprintf(progress, "Stopping early; the hosts write what they have played.\n");
    }
    // For a room of 20 s the limit lies 50 s after the start, so the tick at 51 s gives up.
    if (at > end_at + kEndGraceMicros) return std::string("the hosts did not end in time");
    if (progress && config.live_status && at <= end_at && !stopping) {
      std::fprintf(progress, "%4d s", tick);
      // The first status line follows the six-character time, so two spaces bring it level with
      // the eight of the later lines.
      const char* indent = "  ";
      for (const Member& listener : members) {
        for (const Member& talker : members) {
          if (&talker == &listener) continue;
          const std::string direction = talker.name + " -> " + listener.name;
          std::fprintf(progress, "%s%s\n", indent, status_line(direction, row_of(talker, listener)).c_str());
          indent = "        ";
        }
      }
      std::fflush(progress);
    }
  }

  RoomSessionResult result;
  std::vector<std::vector<float>> played(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    Member& m = members[i];
    const int code = m.host->process().wait();
    if (code != 0)
      return m.name + "'s host failed (exit code " + std::to_string(code) + "): " + m.host->console_tail();
    result.instances.push_back(
        {std::nullopt, m.host->output_wav(), m.host->log_file(), m.host->timing_note(), m.host->input()});
    auto output = tools::read_wav(m.host->output_wav().string());
    if (!output.ok()) return m.name + "'s output: " + output.error();
    played[i] = std::move(output).value().stereo;
  }
  // Runs only after all recordings are loaded, because a talker is measured in the output of
  // members before and after it. Four members give 4 x 3 = 12 directions, grouped by talker,
  // whereas the live status groups them by listener.
  for (std::size_t t = 0; t < members.size(); ++t) {
    for (std::size_t l = 0; l < members.size(); ++l) {
      if (t == l) continue;
      result.directions.push_back(
          {members[t].name, members[l].name,
           measure_direction(members[t].tune, members[l].tune, played[l], row_of(members[t], members[l]),
                             config.rate, config.block)});
    }
  }
  result.floor_ms = latency_floor_ms(config.rate, config.block);
  return result;
}

}  // namespace varnik::demo
