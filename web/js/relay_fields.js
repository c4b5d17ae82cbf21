// The relay fields' check, before the page hands them to the plug-in: an IPv4 address with a port
// (the engine speaks IPv4 only) and a ticket of hexadecimal digit pairs. No DOM here.

import { isIPv4 } from "./invite.js";

// The longest ticket text the plug-in takes.
export const MAX_TICKET_DIGITS = 512;

const HEX = /^[0-9a-fA-F]*$/;

// "ip:port" with a dotted IPv4 address and a port from 1 to 65535.
export function isRelayAddress(text) {
  const match = /^(\d{1,3}(?:\.\d{1,3}){3}):(\d{1,5})$/.exec(text);
  if (!match) return false;
  const port = Number(match[2]);
  return isIPv4(match[1]) && port >= 1 && port <= 65535;
}

// The string key of what is wrong with the two fields (trimmed), or "" when they can be applied
// (both empty turns the relay off).
export function relayFieldsError(adres, bilet) {
  if ((adres === "") !== (bilet === "")) return "relay.needBoth";
  if (adres === "") return "";
  if (!isRelayAddress(adres)) return "relay.badAddress";
  if (bilet.length > MAX_TICKET_DIGITS) return "relay.ticketTooLong";
  if (!HEX.test(bilet)) return "relay.ticketNotHex";
  if (bilet.length % 2 !== 0) return "relay.ticketOdd";
  return "";
}
