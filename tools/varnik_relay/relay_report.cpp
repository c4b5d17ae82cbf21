/*
 * Turns one set of relay figures into operator text, as a single status line or as a Prometheus
 * page. Both forms take their drop reasons from one table indexed by the reason's number, so the
 * log and the metrics use the same words. Nothing here keeps state or resets a counter: the caller
 * passes the figures in and gets a new string back.
 */
#include "varnik_relay/relay_report.hpp"

#include <array>

namespace varnik::relay_tool {
namespace {

using relay::Drop;

// An entry's position is the numeric value of its Drop, so the order must follow that enum. The
// strings are also metric label values: renaming one starts a new time series.
constexpr std::array<std::string_view, relay::kDropKinds> kDropNames = {
    "not_a_relay_frame",   "not_for_a_relay",
    "source_over_budget",  "bad_ticket",
    "too_small_to_probe",  "wrong_probe",
    "table_full",          "unregistered_source",
    "unknown_destination", "destination_over_budget",
    "id_live_elsewhere",   "address_full",
    "room_full",           "forward_too_large",
    "bad_card_size",       "room_stranger",
    "room_members_full",   "room_table_full",
    "too_many_rooms",      "not_in_room",
    "no_such_card",        "stale_cookie",
    "room_not_on_ticket",
};
static_assert(kDropNames.size() == relay::kDropKinds);

// Writes one family with a single unlabelled sample. The help text goes out unescaped, so it must
// hold no line break or backslash.
void metric(std::string& out, std::string_view name, std::string_view type, std::string_view help,
            std::uint64_t value) {
  out.append("# HELP varnik_relay_").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE varnik_relay_").append(name).append(" ").append(type).append("\n");
  out.append("varnik_relay_").append(name).append(" ").append(std::to_string(value)).append("\n");
}

}  // namespace

std::string_view drop_name(Drop why) noexcept {
  const auto i = static_cast<std::size_t>(why);
  return i < kDropNames.size() ? kDropNames[i] : "unknown";
}

// Reasons come out in table order, not by count: drops[2] = 94 and drops[3] = 2 give "dropped 96
// (source_over_budget 94, bad_ticket 2)".
std::string status_text(const RelayFigures& f) {
  std::uint64_t dropped = 0;
  std::string reasons;
  for (std::size_t i = 0; i < relay::kDropKinds; ++i) {
    const std::uint64_t n = f.core.drops[i];
    if (n == 0) continue;
    dropped += n;
    if (!reasons.empty()) reasons += ", ";
    reasons.append(kDropNames[i]).append(" ").append(std::to_string(n));
  }
  std::string line =
      "registrations " + std::to_string(f.registrations) + ", rooms " + std::to_string(f.rooms) + ", cards " +
      std::to_string(f.cards) + ", received " + std::to_string(f.received) + ", probes " +
      std::to_string(f.core.probes) + ", registered " + std::to_string(f.core.registered) + ", delivered " +
      std::to_string(f.core.delivered) + ", cards put " + std::to_string(f.core.cards_put) + ", cards sent " +
      std::to_string(f.core.cards_sent) + ", dropped " + std::to_string(dropped);
  if (!reasons.empty()) line += " (" + reasons + ")";
  // Failed sends are kept apart from the dropped total, and shown only once there are some.
  if (f.send_failed > 0) line += ", sends failed " + std::to_string(f.send_failed);
  return line;
}

std::string prometheus_text(const RelayFigures& f) {
  std::string out;
  metric(out, "registrations", "gauge", "Engines registered now.", f.registrations);
  metric(out, "received_total", "counter", "Datagrams received.", f.received);
  metric(out, "probes_total", "counter", "PROBE frames sent to registering addresses.", f.core.probes);
  metric(out, "registered_total", "counter", "REGISTERED frames sent (new, moved and renewed).",
         f.core.registered);
  metric(out, "delivered_total", "counter", "FORWARD frames delivered as DELIVER.", f.core.delivered);
  metric(out, "rooms", "gauge", "Rooms held now (each with at least one member's card).", f.rooms);
  metric(out, "cards", "gauge", "Members' sealed cards held now, in all rooms.", f.cards);
  metric(out, "cards_put_total", "counter", "ROOM_PUT cards kept (new or replaced).", f.core.cards_put);
  metric(out, "cards_sent_total", "counter", "ROOM_CARD answers sent to members.", f.core.cards_sent);
  metric(out, "send_failed_total", "counter", "Answers the system would not send.", f.send_failed);
  // Written by hand because metric() would repeat HELP and TYPE for each reason, and the format
  // allows them once per family.
  out += "# HELP varnik_relay_dropped_total Datagrams dropped, by reason.\n";
  out += "# TYPE varnik_relay_dropped_total counter\n";
  // Unlike the status line, reasons at zero are written too, so each series exists before its
  // first drop and a rate can see that first increase.
  for (std::size_t i = 0; i < relay::kDropKinds; ++i) {
    out.append("varnik_relay_dropped_total{reason=\"").append(kDropNames[i]).append("\"} ");
    out.append(std::to_string(f.core.drops[i])).append("\n");
  }
  return out;
}

}  // namespace varnik::relay_tool
