/*
 * Decides the answer to one parsed request and writes the head of that answer as text. The
 * browser's form post leaves tokens in the shared LoginState, and a later poll by the page copies
 * them out as JSON and marks them delivered; until then the poll gets an empty 204. Both of these
 * routes compare the state value before they touch the tokens. A third route lets the page test
 * who is listening, without changing anything. Nothing here locks, so one LoginState must not be
 * used from two threads at once.
 */
#include "ortak/yerel_giris/request_router.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>

#include "ortak/yerel_giris/form_text.hpp"

namespace varnik::ortak::yerel_giris {
namespace {

constexpr std::string_view kPlainText = "text/plain";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kAnyOrigin = "*";

constexpr std::string_view kPageStyle =
    "body{background:#0b0a09;color:#d9cfbf;font-family:Segoe UI,system-ui,sans-serif;display:flex;"
    "align-items:center;justify-content:center;height:100vh;margin:0}div{text-align:center;max-width:"
    "420px}h1{color:#f5a524;font-weight:600;font-size:22px}p{color:#9a917f;font-size:14px;line-height:1.5}";

// The content type and origin are kept as views, so pass constants or other text that outlives the
// response. Proof and location start unset; a caller that needs one fills it in afterwards.
ReceiverResponse answer(std::uint16_t status, std::string_view content_type,
                        std::optional<std::string_view> allow_origin, std::string body = {}) {
  return {status, content_type, allow_origin, std::move(body), std::nullopt, std::nullopt};
}

ReceiverResponse page(std::uint16_t status, std::string_view title, std::string_view message) {
  return answer(status, kHtml, std::nullopt, result_page(title, message));
}

struct SignInForm {
  std::optional<std::string> state;
  std::optional<std::string> id_token;
  std::optional<std::string> access_token;
};

// Splits at each "&", then at the first "=" of a piece, and decodes only after splitting, so an
// encoded separator stays part of its value. For "durum=ab&idToken=x=y&durum=cd" the state is "ab"
// and the identity token "x=y". A piece without "=" counts as a name with an empty value, and
// unknown names are dropped.
SignInForm read_form(std::string_view body) {
  SignInForm form;
  while (true) {
    const auto amp = body.find('&');
    const auto piece = body.substr(0, amp);
    const auto eq = piece.find('=');
    const auto name = decode_form_component(piece.substr(0, eq));
    auto value = eq == std::string_view::npos ? std::string() : decode_form_component(piece.substr(eq + 1));
    auto* slot = name == "durum"         ? &form.state
                 : name == "idToken"     ? &form.id_token
                 : name == "accessToken" ? &form.access_token
                                         : nullptr;
    // The first occurrence of a field wins, even when its value is empty.
    if (slot && !*slot) *slot = std::move(value);
    if (amp == std::string_view::npos) break;
    body.remove_prefix(amp + 1);
  }
  return form;
}

ReceiverResponse route_result(const ReceiverRequest& request, LoginState& state) {
  const std::string_view offered = find_header(request, kStateHeader).value_or("");
  if (!state_matches(offered, state.expected_state)) return answer(403, kJson, kAnyOrigin, "{}");
  // Not an error: the browser has not posted the form yet, and the page can ask again.
  if (!state.tokens) return answer(204, kJson, kAnyOrigin);
  std::string json = "{\"idToken\":" + json_quote(state.tokens->first) +
                     ",\"accessToken\":" + json_quote(state.tokens->second) + "}";
  state.delivered = true;
  return answer(200, kJson, kAnyOrigin, std::move(json));
}

ReceiverResponse route_sign_in(const ReceiverRequest& request, LoginState& state) {
  auto form = read_form(request.body);
  if (!state_matches(form.state.value_or(""), state.expected_state)) {
    return page(403, "Giriş eşleşmedi", "Bu giriş isteği bu uygulamaya ait değil. Uygulamadan yeniden dene.");
  }
  std::string id_token = std::move(form.id_token).value_or("");
  std::string access_token = std::move(form.access_token).value_or("");
  // One token is enough; the missing one is stored as an empty string and reaches the page as
  // such.
  if (id_token.empty() && access_token.empty()) {
    return page(400, "Giriş tamamlanamadı", "Kimlik bilgisi eksik geldi. Uygulamadan yeniden dene.");
  }
  state.tokens.emplace(std::move(id_token), std::move(access_token));
  return page(200, "Giriş tamamlandı", "Varnik'ya dönebilirsin. Bu sekmeyi kapatabilirsin.");
}

std::string_view reason_phrase(std::uint16_t status) noexcept {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    // A status without a case above is sent as "Not Found", so a new one needs its own phrase
    // here.
    default:
      return "Not Found";
  }
}

void wipe(std::string& text) noexcept {
  sodium_memzero(text.data(), text.size());
}

}  // namespace

// Delivery copies the tokens into the answer and leaves the pair in place, so there is something
// to wipe after a successful sign-in too.
LoginState::~LoginState() {
  if (tokens) {
    wipe(tokens->first);
    wipe(tokens->second);
  }
}

std::optional<std::string> state_proof(std::string_view challenge, std::string_view state) {
  if (challenge.size() < kMinChallengeSize || challenge.size() > kMaxChallengeSize) return std::nullopt;
  const bool hexadecimal = std::all_of(challenge.begin(), challenge.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if (!hexadecimal) return std::nullopt;

  // The one-call form wants a key of exactly 32 bytes; the state value may be longer.
  crypto_auth_hmacsha256_state hmac;
  std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256_init(&hmac, reinterpret_cast<const unsigned char*>(state.data()), state.size());
  crypto_auth_hmacsha256_update(&hmac, reinterpret_cast<const unsigned char*>(challenge.data()),
                                challenge.size());
  crypto_auth_hmacsha256_final(&hmac, mac.data());
  // The hash state is derived from the key, so it is not left on the stack.
  sodium_memzero(&hmac, sizeof hmac);
  // Two digits per byte plus the terminator that sodium_bin2hex writes: 32 * 2 + 1 = 65, of which
  // 64 remain.
  std::string hex(mac.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), mac.data(), mac.size());
  hex.pop_back();  // the terminating zero
  return hex;
}

bool state_matches(std::string_view offered, std::string_view expected) noexcept {
  // The length is no secret (the page always makes 64 characters); the bytes are.
  if (offered.empty() || offered.size() != expected.size()) return false;
  // sodium_memcmp takes a single length, so the sizes must already be equal here. Refusing empty
  // text above means that a missing header or form field, passed as "", never matches.
  return sodium_memcmp(offered.data(), expected.data(), expected.size()) == 0;
}

ReceiverResponse route_request(const ReceiverRequest& request, LoginState& state) {
  const std::string_view target(request.path);
  // "/durum?t=1" is routed as "/durum"; without a "?" the whole target is taken.
  const auto path = target.substr(0, target.find('?'));
  // A browser's preflight carries no custom header values, so it is answered for any path before
  // the state value is looked at.
  if (request.method == "OPTIONS") return answer(204, kPlainText, kAnyOrigin);
  if (request.method == "GET" && path == "/durum") {
    auto probe = answer(204, kPlainText, kAnyOrigin);
    // A malformed challenge still gets the 204, only without a proof header.
    if (const auto challenge = find_header(request, kChallengeHeader)) {
      probe.proof = state_proof(*challenge, state.expected_state);
    }
    return probe;
  }
  if (request.method == "GET" && path == "/sonuc") return route_result(request, state);
  if (request.method == "POST" && path == "/giris") return route_sign_in(request, state);
  return answer(404, kPlainText, std::nullopt);
}

// Both texts go into the markup unescaped, so they must be ready as HTML.
std::string result_page(std::string_view title, std::string_view message) {
  std::string html =
      "<!DOCTYPE html><html lang=\"tr\"><head><meta charset=\"utf-8\"><title>Varnik</title><style>";
  html += kPageStyle;
  html += "</style></head><body><div><h1>";
  html += title;
  html += "</h1><p>";
  html += message;
  html += "</p></div></body></html>";
  return html;
}

std::string format_response_head(const ReceiverResponse& response) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " ";
  head += reason_phrase(response.status);
  head += "\r\nContent-Type: ";
  head += response.content_type;
  head += "\r\nContent-Length: " + std::to_string(response.body.size());
  head += "\r\nCache-Control: no-store\r\nConnection: close\r\n";
  if (response.location) head += "Location: " + *response.location + "\r\n";
  if (response.allow_origin) {
    head += "Access-Control-Allow-Origin: ";
    head += *response.allow_origin;
    // The custom request headers are spelled out here and must stay in step with kStateHeader and
    // kChallengeHeader, or the browser's preflight would block the page's requests.
    head +=
        "\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
        "Access-Control-Allow-Headers: X-Varnik-Durum, X-Varnik-Sinama, Content-Type\r\n"
        "Access-Control-Allow-Private-Network: true\r\n";
  }
  if (response.proof) {
    head += kProofHeader;
    head += ": " + *response.proof + "\r\n";
    // Without this the page's script could not read the proof of a cross-origin answer.
    if (response.allow_origin) head += "Access-Control-Expose-Headers: X-Varnik-Kanit\r\n";
  }
  head += "\r\n";
  return head;
}

}  // namespace varnik::ortak::yerel_giris
