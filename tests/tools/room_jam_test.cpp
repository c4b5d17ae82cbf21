// Four instances of the plug-in, each in its own varnik-host, joined by one room on varnik-relay's
// service through their control ports, as their pages would: all twelve directions carry audio; an
// instance saved and reopened by its host comes back with the same key and participant id and is
// heard again by the others without any code pasted; one that leaves is gone from the others' rooms
// within 3 s, and one that just stops within 35 s.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "relay/ticket.hpp"
#include "sifre/room_keys.hpp"
#include "support/net/relay_service.hpp"
#include "support/temp_dir.hpp"
#include "varnik_demo/host_instance.hpp"
#include "varnik_demo/room_session.hpp"

namespace varnik::tools {
namespace {

using namespace std::chrono_literals;
constexpr relay::RelayKey kKey{7, 7, 7};
const std::string kSecret = "BQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQU";

relay_tool::ServerSettings loopback_relay() {
  relay_tool::ServerSettings s;
  s.listen = {platform::Ipv4Endpoint{{127, 0, 0, 1}, 0}};
  s.status_seconds = 3600;
  return s;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

// One member: its host, and its control link answering the room as the page does.
struct Member {
  std::string name, uye;
  std::unique_ptr<demo::HostInstance> host;
  std::unique_ptr<demo::ControlLink> link;

  std::string relay_id() const { return link->greeting().relay_id_text; }
  // The relay ids of the others by this member's newest room message.
  std::vector<std::string> others() const {
    std::vector<std::string> ids;
    for (const auto& m : link->room_members())
      ids.push_back(m.kimlik);
    return ids;
  }
  bool lists(const Member& other) const {
    const auto ids = others();
    return std::find(ids.begin(), ids.end(), other.relay_id()) != ids.end();
  }
  std::uint64_t heard_from(const Member& talker) const {
    for (const auto& row : link->latest_rows())
      if (row.kimlik == talker.relay_id()) return row.received;
    return 0;
  }
};

class RoomJam : public ::testing::Test {
 protected:
  // `reopen`: the host loads the state it saved when it last stopped, in the same user's folder.
  void start(Member& m, bool reopen = false) {
    demo::HostLaunch launch{VARNIK_HOST_PROGRAM,
                            VARNIK_BUNDLE,
                            dir_.path() / (m.name + std::to_string(++starts_)),
                            "sine:" + std::to_string(300 + 100 * starts_),
                            false,
                            48000,
                            256,
                            110,
                            platform::monotonic_micros() + 1'000'000,
                            reopen ? saved_state(m) : std::filesystem::path(),
                            saved_state(m),
                            dir_.path() / (m.name + "-user")};
    auto host = demo::HostInstance::start(launch);
    ASSERT_TRUE(host.ok()) << host.error();
    m.host = std::move(host).value();
    auto connected = demo::connect_instance(*m.host, m.name);
    ASSERT_TRUE(connected.ok()) << connected.error();
    m.link = std::move(connected.value().link);
    m.link->follow_room();
    ASSERT_TRUE(m.link->send(demo::room_message(relay_address_, ticket_, kSecret, m.name, m.uye)));
    m.link->start_reading();
  }
  std::filesystem::path saved_state(const Member& m) const { return dir_.path() / (m.name + ".state"); }
  void stop(Member& m) {
    m.host->process().request_stop();
    m.host->process().wait();
    m.link.reset();
  }

  test::TempDir dir_;
  test::RunningRelay relay_{loopback_relay(), kKey};
  std::string relay_address_ = "127.0.0.1:" + std::to_string(relay_.udp_at(0).port());
  std::string ticket_ = [] {
    std::string hex;
    sifre::RoomSecret secret{};
    secret.fill(5);  // kSecret's bytes
    const auto room_id = sifre::derive_room_keys(secret).room_id;
    for (const std::uint8_t b :
         relay::mint_room_ticket(kKey, platform::wall_clock_seconds() + 600, room_id)) {
      static const char* digits = "0123456789abcdef";
      hex += digits[b >> 4];
      hex += digits[b & 15];
    }
    return hex;
  }();
  int starts_ = 0;
};

TEST_F(RoomJam, FourInstancesFindEachOtherAndFollowRestartsAndDepartures) {
  std::vector<Member> members(4);
  for (std::size_t i = 0; i < members.size(); ++i) {
    members[i].name = demo::member_name(i);
    members[i].uye = "00000000000000a" + std::to_string(i);
    start(members[i]);
    if (HasFatalFailure()) return;
  }
  Member &a = members[0], &b = members[1], &c = members[2], &d = members[3];
  const auto everyone_hears_everyone = [&] {
    for (const Member& listener : members)
      for (const Member& talker : members)
        if (&listener != &talker && listener.heard_from(talker) < 100) return false;
    return true;
  };
  ASSERT_TRUE(eventually(everyone_hears_everyone, 30s)) << "not every one of the 12 directions carries audio";

  // D's host saves and reopens the project: a new engine and relay id, the same key and participant.
  // The others hear the new one within 10 s, and list it once (the old card, lapsing, is left out).
  const std::string d_key = d.link->greeting().key_text;
  const std::string d_uye = d.link->greeting().participant_id;
  stop(d);
  start(d, /*reopen=*/true);
  if (HasFatalFailure()) return;
  EXPECT_EQ(d.link->greeting().key_text, d_key);
  EXPECT_EQ(d.link->greeting().participant_id, d_uye);
  EXPECT_FALSE(d.link->greeting().fresh_identity);
  const auto restarted = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually(
      [&] {
        for (const Member* m : {&a, &b, &c})
          if (!m->lists(d) || m->others().size() != 3 || m->heard_from(d) < 20) return false;
        return true;
      },
      10s))
      << "the others did not hear D's new incarnation within 10 s: " << [&] {
           std::string out;
           for (const Member* m : {&a, &b, &c}) {
             out += m->name + " lists";
             for (const auto& id : m->others())
               out += " " + id;
             out += ", heard D " + std::to_string(m->heard_from(d)) + "; ";
           }
           return out + "D is " + d.relay_id();
         }();
  EXPECT_LT(std::chrono::steady_clock::now() - restarted, 10s);

  // C leaves the room: gone from the others' rooms within 3 s.
  c.link->send_while_reading(nlohmann::json{{"type", "oda"}, {"oda", nullptr}});
  EXPECT_TRUE(eventually([&] { return !a.lists(c) && !b.lists(c) && !d.lists(c); }, 3s))
      << "C's strip did not go within 3 s of its leaving";

  // B's host just stops: its card lapses at the relay, and it is gone within 35 s.
  const auto b_id = b.relay_id();
  stop(b);
  const auto listed = [&](const Member& m) {
    const auto ids = m.others();
    return std::find(ids.begin(), ids.end(), b_id) != ids.end();
  };
  EXPECT_TRUE(listed(a));
  EXPECT_TRUE(eventually([&] { return !listed(a) && !listed(d); }, 35s))
      << "B's card did not lapse within 35 s";
  EXPECT_EQ(a.others(), std::vector<std::string>{d.relay_id()});
  EXPECT_GT(a.heard_from(d), 0u);

  for (Member* m : {&a, &c, &d})
    stop(*m);
}

}  // namespace
}  // namespace varnik::tools
