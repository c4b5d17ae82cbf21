// How numbers read on the page.

import { formatNumber, t } from "../strings.js";

const none = () => t("unit.none");

export function ms(value, digits = 1) {
  return Number.isFinite(value) ? t("unit.ms", { value: formatNumber(value, digits) }) : none();
}

// A round-trip time: one decimal, and under 0.1 ms (a loopback peer) never read as 0.0.
export function rtt(value) {
  if (!Number.isFinite(value)) return none();
  return value < 0.1 ? t("unit.msUnder", { value: formatNumber(0.1, 1) }) : ms(value);
}

// Seconds of silence as a whole number.
export function wholeSeconds(valueMs) {
  return Number.isFinite(valueMs) ? String(Math.floor(valueMs / 1000)) : "";
}

// Counters stay plain digits so that they read (and copy) exactly.
export function count(value) {
  return Number.isInteger(value) ? String(value) : none();
}

export function silence(value) {
  if (!Number.isFinite(value)) return none();
  return value < 1000 ? ms(value, 0) : t("unit.s", { value: formatNumber(value / 1000, 1) });
}

export function latency(value) {
  return Number.isFinite(value) ? t("unit.ms", { value: String(Math.round(value)) }) : none();
}

export function gainDb(gain) {
  if (!(gain > 0)) return t("unit.db", { value: "−∞" });
  const db = 20 * Math.log10(gain);
  const text = formatNumber(Math.abs(db) < 0.05 ? 0 : db, 1);
  return t("unit.db", { value: db >= 0.05 ? `+${text}` : text.replace("-", "−") });
}

export function peakDb(peak) {
  if (!(peak > 0.000001)) return t("unit.db", { value: "−∞" });
  return t("unit.db", { value: formatNumber(20 * Math.log10(peak), 1).replace("-", "−") });
}

export function pan(value) {
  const amount = Math.round(Math.abs(value) * 100);
  if (amount === 0) return t("pan.centre");
  return t(value < 0 ? "pan.left" : "pan.right", { amount });
}

// A peak (linear) placed on a −60 … 0 dB scale as 0 … 1, the way a level meter reads.
export function meterPosition(peak) {
  if (!(peak > 0.001)) return 0;
  return Math.min(1, Math.max(0, (20 * Math.log10(peak) + 60) / 60));
}
