// The relay fields: what the page refuses before the plug-in sees it, and in which order.
import assert from "node:assert/strict";
import { test } from "node:test";

import { MAX_TICKET_DIGITS, relayFieldsError } from "../../web/js/relay_fields.js";

test("each pair of fields gets the one reason that matters first", () => {
  const cases = [
    ["", "", ""],
    ["203.0.113.5:4380", "00ff", ""],
    ["203.0.113.5:4380", "", "relay.needBoth"],
    ["", "00ff", "relay.needBoth"],
    ["[::1]:4380", "00ff", "relay.badAddress"],
    ["relay.example:4380", "00ff", "relay.badAddress"],
    ["203.0.113.5", "00ff", "relay.badAddress"],
    ["203.0.113.256:4380", "00ff", "relay.badAddress"],
    ["203.0.113.5:0", "00ff", "relay.badAddress"],
    ["203.0.113.5:65536", "00ff", "relay.badAddress"],
    ["203.0.113.5:4380", "0".repeat(MAX_TICKET_DIGITS + 1), "relay.ticketTooLong"],
    ["203.0.113.5:4380", "0".repeat(MAX_TICKET_DIGITS), ""],
    ["203.0.113.5:4380", "00fg", "relay.ticketNotHex"],
    ["203.0.113.5:4380", "00f", "relay.ticketOdd"],
  ];
  for (const [adres, bilet, want] of cases) assert.equal(relayFieldsError(adres, bilet), want, `${adres} / ${bilet.length} digits`);
});
