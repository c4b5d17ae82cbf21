/*
 * Checks the demo's text handling and arithmetic without starting a host: argument lists, the JSON
 * a plug-in instance sends, and the status lines built from it. Argument cases run from a table in
 * which an empty error text means acceptance. Status JSON is parsed into PeerRow values, and one
 * such row then feeds the line formatter, so that test covers the path from message to printed
 * text. The remaining tests build their reports by hand and compare interpolated counts and
 * latency figures with worked values.
 */
#include <gtest/gtest.h>

#include "varnik_demo/control_link.hpp"
#include "varnik_demo/demo_options.hpp"
#include "varnik_demo/host_instance.hpp"
#include "varnik_demo/jam_session.hpp"

namespace varnik::demo {
namespace {

TEST(DemoOptions, Table) {
  // These four arguments are enough for acceptance on their own, so a row's error can come only
  // from its extra arguments.
  const std::vector<std::string> base{"--host", "h", "--plugin", "p.vst3"};
  struct Case {
    std::vector<std::string> extra;
    std::string error;  // empty: accepted
  } cases[] = {
      {{}, ""},
      {{"--mode",   "1",  "--rate",    "44100", "--block",     "256", "--seconds", "30", "--loss", "1",
        "--jitter", "20", "--reorder", "2",     "--duplicate", "0.5", "--seed",    "7",  "--out",  "x"},
       ""},
      {{"--mode", "3"}, "bad value for --mode: 3 (0, 1 or 2)"},
      {{"--mode"}, "missing value for --mode"},
      {{"--rate", "1000"}, "bad value for --rate: 1000 (8000 to 192000)"},
      {{"--block", "8"}, "bad value for --block: 8 (16 to 4096)"},
      {{"--seconds", "2"}, "bad value for --seconds: 2 (5 to 3600)"},
      {{"--loss", "101"}, "bad value for --loss: 101 (0 to 100 %)"},
      {{"--jitter", "-1"}, "bad value for --jitter: -1"},
      {{"--jitter", "nan"}, "bad value for --jitter: nan"},
      {{"--out", ""}, "missing value for --out"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--soak", "30", "--peers", "16"}, ""},
      {{"--soak", "0"}, "bad value for --soak: 0 (1 to 600)"},
      {{"--soak", "5", "--peers", "17"}, "bad value for --peers: 17 (1 to 16)"},
      {{"--peers", "2"}, "--peers is for --soak"},
      {{"--soak", "5", "--bench"}, "--bench and --soak do not go together"},
      {{"--soak", "5", "--peers", "2", "--duplicate", "1"},
       "--duplicate is for one peer entry (the copies would cross between entries)"},
  };
  // An accepted list is turned into an empty text, so one comparison covers both outcomes: an
  // unexpected error shows its message, and an unexpected acceptance shows as empty.
  for (const auto& c : cases) {
    auto args = base;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = parse_demo_options(args);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << (c.extra.empty() ? "(none)" : c.extra.front());
  }
  // Uses the table's second row by index, the one that sets every impairment option; a row
  // inserted above it would change what the checks below read.
  const auto full = parse_demo_options([&] {
                      auto a = base;
                      a.insert(a.end(), cases[1].extra.begin(), cases[1].extra.end());
                      return a;
                    }())
                        .value();
  EXPECT_EQ(full.latency_mode, 1u);
  EXPECT_EQ(full.rate, 44100u);
  EXPECT_EQ(full.block, 256u);
  EXPECT_EQ(full.impairment.jitter_ms, 20);
  EXPECT_EQ(full.impairment.duplicate_percent, 0.5);
  EXPECT_EQ(full.impairment.seed, 7u);
  EXPECT_TRUE(full.impairment.any());
  EXPECT_FALSE(parse_demo_options(base).value().impairment.any());
  EXPECT_EQ(parse_demo_options({"--mode", "1"}).error(),
            "--host and --plugin are needed (scripts/demo gives them)");
  EXPECT_TRUE(parse_demo_options({"--help"}).value().help);
}

TEST(DemoLogAndMessages, GreetingAndStatusRowsAreReadDefensively) {
  const auto g = parse_greeting(
      R"({"aktarma":"0011223344556677","anahtar":"k=","esler_pcm":true,"local_ip":null,"port":5000,"type":"local_udp_info"})");
  ASSERT_TRUE(g.ok()) << g.error();
  EXPECT_EQ(g.value().udp_port, 5000);
  EXPECT_EQ(g.value().relay_id_text, "0011223344556677");
  // The right type with port 0 is refused, as is a well-formed message of another type.
  EXPECT_FALSE(parse_greeting(R"({"port":0,"type":"local_udp_info"})").ok());
  EXPECT_FALSE(parse_greeting("not json").ok());
  EXPECT_FALSE(parse_greeting(R"({"type":"udp_durum","esler":[]})").ok());

  // The list holds an object, the bare number 7 and an object with wrongly typed fields. The
  // number is dropped and the last object is kept, hence two rows.
  const auto rows = parse_status_rows(
      R"({"esler":[{"aktarmada":true,"alinan":100,"bosalma":2,"gecikme_ms":9.5,"gizlenen":3,"kayip":4,"kimlik":"A","kurtarilan":6,)"
      R"("rtt_ms":0.25,"titreme_ms":1.5},7,{"alinan":-1,"kimlik":5,"rtt_ms":"x"}],"type":"udp_durum"})");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  const PeerRow& a = (*rows)[0];
  EXPECT_EQ(a.kimlik, "A");
  EXPECT_TRUE(a.via_relay);
  EXPECT_EQ(a.received, 100u);
  EXPECT_EQ(a.lost, 4u);
  EXPECT_EQ(a.concealed, 3u);
  EXPECT_EQ(a.underruns, 2u);
  EXPECT_EQ(a.restored, 6u);
  EXPECT_DOUBLE_EQ(a.buffer_ms, 9.5);
  EXPECT_DOUBLE_EQ(a.jitter_ms, 1.5);
  const PeerRow& junk = (*rows)[1];  // wrong types read as zero
  EXPECT_EQ(junk.kimlik, "");
  // A count of -1 must become 0 and not wrap round to a huge unsigned number.
  EXPECT_EQ(junk.received, 0u);
  EXPECT_EQ(junk.rtt_ms, 0.0);
  // Another message type, a missing list, cut-off JSON and empty text all give no result.
  for (const std::string other : {R"({"peak":0,"type":"peer_level"})", R"({"type":"udp_durum"})", "[", ""})
    EXPECT_FALSE(parse_status_rows(other)) << other;

  // The RTT of 0.25 lies exactly between two one-decimal values and is expected as 0.2, the even
  // digit. Underruns and restored frames are parsed but are not part of the line.
  EXPECT_EQ(status_line("A -> B", a),
            "A -> B  relay   RTT   0.2 ms  jitter   1.5 ms  buffer   9.5 ms  received     100  lost     4  "
            "concealed     3");
  EXPECT_EQ(status_line("A -> B", std::nullopt), "A -> B  (no status yet)");
}

// Two instances report at phases of their own; the demo shows both directions at one moment, the
// counts interpolated between one instance's two newest reports.
TEST(DemoLogAndMessages, RowsAtAMomentBetweenTwoReports) {
  const auto row = [](const char* kimlik, std::uint64_t received, std::uint64_t lost, double rtt) {
    PeerRow r;
    r.kimlik = kimlik;
    r.received = received;
    r.lost = lost;
    r.restored = lost * 2;
    r.rtt_ms = rtt;
    return r;
  };
  const StatusReport earlier{1'000'000, {row("A", 1000, 10, 1.0)}};
  const StatusReport later{2'000'000, {row("A", 1200, 20, 2.0), row("C", 50, 0, 3.0)}};
  // Moment 1'250'000 lies a quarter of the way between the reports: received is 1000 + 0.25 * 200
  // = 1050, and lost is 10 + 0.25 * 10 = 12.5, rounded up to 13. Restored is interpolated by
  // itself, 20 + 0.25 * 20 = 25, not doubled from the rounded loss.
  const struct {
    std::int64_t moment;
    std::size_t rows;
    std::uint64_t received, lost, restored;
    double rtt;
  } cases[] = {
      {500'000, 1, 1000, 10, 20, 1.0},    // before both: the earlier report
      {1'250'000, 1, 1050, 13, 25, 1.0},  // C was not there yet; A a quarter of the way
      {1'750'000, 2, 1150, 18, 35, 2.0},  // nearer the later report: its other fields, and C
      {2'500'000, 2, 1200, 20, 40, 2.0},  // after both: the later report
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.moment);
    const auto rows = rows_at(earlier, later, c.moment);
    ASSERT_EQ(rows.size(), c.rows);
    EXPECT_EQ(rows[0].kimlik, "A");
    EXPECT_EQ(rows[0].received, c.received);
    EXPECT_EQ(rows[0].lost, c.lost);
    EXPECT_EQ(rows[0].restored, c.restored);
    EXPECT_DOUBLE_EQ(rows[0].rtt_ms, c.rtt);
  }
  // A count that went down (the peer's player was replaced) is not interpolated through zero.
  const StatusReport restarted{2'000'000, {row("A", 30, 0, 2.0)}};
  // The nearer report's own count stands; a straight line from 1000 to 30 would give 757.5 here.
  EXPECT_EQ(rows_at(earlier, restarted, 1'250'000)[0].received, 1000u);
}

TEST(DemoLogAndMessages, LatencyFloor) {
  EXPECT_NEAR(latency_floor_ms(48000, 128), 12.833, 0.001);
  EXPECT_NEAR(latency_floor_ms(44100, 256), 19.110, 0.001);
}

}  // namespace
}  // namespace varnik::demo
