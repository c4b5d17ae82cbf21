/*
 * Drives the sign-in receiver's request router with hand-built requests and compares status,
 * headers and body with exact expected values. A POST to /giris carries a form with the state
 * value and tokens, `route_request` keeps the tokens in a `LoginState`, and a later GET to /sonuc
 * with the same state in a header gets them as JSON. Because that state outlives a request, the
 * routing table is order-dependent, while the probe cases each start from a new one. The remaining
 * tests call the helpers directly: state comparison, keyed proof, result page and response head.
 */
#include "ortak/yerel_giris/request_router.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace varnik::ortak::yerel_giris {
namespace {

const std::string kState(64, 'a');
// Same length as `kState` and different in the last character alone, so a comparison that stops
// early or checks just the length would let it through.
const std::string kOtherState = std::string(63, 'a') + "b";

// These texts have to match the router's own byte for byte, since the routing table compares whole
// pages built from them.
constexpr std::string_view kDone = "Giriş tamamlandı";
constexpr std::string_view kDoneText = "Varnik'ya dönebilirsin. Bu sekmeyi kapatabilirsin.";
constexpr std::string_view kMissing = "Giriş tamamlanamadı";
constexpr std::string_view kMissingText = "Kimlik bilgisi eksik geldi. Uygulamadan yeniden dene.";
constexpr std::string_view kMismatch = "Giriş eşleşmedi";
constexpr std::string_view kMismatchText =
    "Bu giriş isteği bu uygulamaya ait değil. Uygulamadan yeniden dene.";

// The brace list fills the request by position: method, path, headers, body. Headers stay a list
// of pairs, not a map, so a case can send the same name twice and in a chosen order.
ReceiverRequest make(std::string method, std::string path,
                     std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) {
  return {std::move(method), std::move(path), std::move(headers), std::move(body)};
}

// An empty `state` still sends the header with an empty value, which is a different case from
// sending no header at all.
ReceiverRequest result_with(std::string state, std::string path = "/sonuc") {
  return make("GET", std::move(path), {{"X-Varnik-Durum", std::move(state)}});
}

// No Content-Type header is sent, so the cases that expect 200 also show that the form is read
// without one.
ReceiverRequest sign_in(std::string body) {
  return make("POST", "/giris", {}, std::move(body));
}

// Each case runs against one state that lives through the table, so the order tells the story of a
// sign-in: before the browser posts, the posts themselves, and the fetch afterwards.
TEST(RequestRouter, RoutingTable) {
  // One state for the whole table: a 204 for the right state holds only until the first accepted
  // post, so moving the rows changes their expected answers.
  LoginState state(kState);
  // The last two accepted posts show how tokens are stored. The first stores `first` and `a+b`.
  // The second sends idToken twice and no accessToken: the first idToken counts, `id%2B1%22`
  // decodes to `id+1"`, and the earlier access token is replaced by an empty one instead of being
  // kept. The final fetch therefore returns `id+1\"`, with the quote escaped for JSON, and an
  // empty accessToken.
  struct Case {
    std::string name;
    // Header names match in any case and the first of two equal names counts; method and path are
    // case-sensitive, and a query after the path is ignored.
    ReceiverRequest request;
    // On /sonuc, 403 means the state is missing or wrong, 204 that it is right but no tokens have
    // arrived yet, and 200 that the body holds them. On /giris, 400 means the state was right but
    // both tokens were empty or absent.
    std::uint16_t status;
    std::string_view content_type;
    // True expects an allowed origin of `*`, false expects none. The HTML pages and the 404
    // answers carry none.
    bool cross_origin;
    std::string body;
  } cases[] = {
      {"options, any path", make("OPTIONS", "/whatever?x"), 204, "text/plain", true, ""},
      {"options, star", make("OPTIONS", "*"), 204, "text/plain", true, ""},
      {"probe", make("GET", "/durum"), 204, "text/plain", true, ""},
      {"probe with query", make("GET", "/durum?t=1"), 204, "text/plain", true, ""},
      {"result without state", make("GET", "/sonuc"), 403, "application/json", true, "{}"},
      {"result with empty state", result_with(""), 403, "application/json", true, "{}"},
      {"result with wrong state", result_with(kOtherState), 403, "application/json", true, "{}"},
      {"result with state in upper case", result_with(std::string(64, 'A')), 403, "application/json", true,
       "{}"},
      {"result with a prefix of the state", result_with(kState.substr(0, 63)), 403, "application/json", true,
       "{}"},
      {"result before the post", result_with(kState), 204, "application/json", true, ""},
      {"result, lower-case header", make("GET", "/sonuc", {{"x-varnik-durum", kState}}), 204,
       "application/json", true, ""},
      {"result, first header counts",
       make("GET", "/sonuc", {{"X-VARNIK-DURUM", kOtherState}, {"X-Varnik-Durum", kState}}), 403,
       "application/json", true, "{}"},
      {"result, slash after", result_with(kState, "/sonuc/"), 404, "text/plain", false, ""},
      {"method in lower case", make("get", "/durum"), 404, "text/plain", false, ""},
      {"path in upper case", make("GET", "/DURUM"), 404, "text/plain", false, ""},
      {"unknown path", make("GET", "/"), 404, "text/plain", false, ""},
      {"post elsewhere", make("POST", "/sonuc", {}, "durum=" + kState + "&idToken=x"), 404, "text/plain",
       false, ""},
      {"get of the form", make("GET", "/giris"), 404, "text/plain", false, ""},
      {"sign-in without state", sign_in("idToken=x"), 403, "text/html; charset=utf-8", false,
       result_page(kMismatch, kMismatchText)},
      {"sign-in with wrong state", sign_in("durum=" + kOtherState + "&idToken=x"), 403,
       "text/html; charset=utf-8", false, result_page(kMismatch, kMismatchText)},
      {"sign-in, first state counts", sign_in("durum=" + kOtherState + "&durum=" + kState + "&idToken=x"),
       403, "text/html; charset=utf-8", false, result_page(kMismatch, kMismatchText)},
      {"sign-in without tokens", sign_in("durum=" + kState + "&idToken=&accessToken"), 400,
       "text/html; charset=utf-8", false, result_page(kMissing, kMissingText)},
      {"still nothing to fetch", result_with(kState), 204, "application/json", true, ""},
      {"sign-in", sign_in("durum=" + kState + "&idToken=first&accessToken=a+b"), 200,
       "text/html; charset=utf-8", false, result_page(kDone, kDoneText)},
      {"sign-in again, only identity", sign_in("idToken=id%2B1%22&durum=" + kState + "&idToken=second"), 200,
       "text/html; charset=utf-8", false, result_page(kDone, kDoneText)},
      {"wrong state after the post", result_with(kOtherState), 403, "application/json", true, "{}"},
      {"result with query", result_with(kState, "/sonuc?t=5"), 200, "application/json", true,
       R"({"idToken":"id+1\"","accessToken":""})"},
  };
  for (const auto& c : cases) {
    // Read before the call, because the call itself may set the flag.
    const bool delivered_before = state.delivered;
    const auto response = route_request(c.request, state);
    EXPECT_EQ(response.status, c.status) << c.name;
    EXPECT_EQ(response.content_type, c.content_type) << c.name;
    EXPECT_EQ(response.allow_origin.has_value(), c.cross_origin) << c.name;
    // Checked besides `has_value`, as `value_or("")` alone could not tell a missing origin from an
    // empty one.
    EXPECT_EQ(response.allow_origin.value_or(""), c.cross_origin ? "*" : "") << c.name;
    EXPECT_EQ(response.body, c.body) << c.name;
    // No row may find the tokens already delivered, so the fetch that returns them has to stay
    // last; a row added after it fails here.
    EXPECT_FALSE(delivered_before) << c.name;
  }
  // Together with the check in the loop, this proves that the last row's 200 answer is what sets
  // the flag.
  EXPECT_TRUE(state.delivered);
}

// One token is enough for a 200, so the first post stores `acc` with an empty identity token. The
// 400 and the 403 that follow must leave that pair alone: the fetch still returns `acc`, and
// `evil` appears nowhere. The posts use ASSERT because the final body means nothing unless each
// one was answered as planned.
TEST(RequestRouter, FailedSignInKeepsEarlierTokens) {
  LoginState state(kState);
  ASSERT_EQ(route_request(sign_in("durum=" + kState + "&accessToken=acc"), state).status, 200);
  ASSERT_EQ(route_request(sign_in("durum=" + kState), state).status, 400);
  ASSERT_EQ(route_request(sign_in("durum=" + kOtherState + "&idToken=evil"), state).status, 403);
  const auto response = route_request(result_with(kState), state);
  EXPECT_EQ(response.body, R"({"idToken":"","accessToken":"acc"})");
}

TEST(RequestRouter, StateMatches) {
  // A match needs equal length and equal characters, case included. The exception is an empty
  // expected value, which matches nothing, not even an empty offer, so a state that was never set
  // cannot be met by sending nothing.
  struct Case {
    std::string_view offered, expected;
    bool matches;
  } cases[] = {
      {"abc", "abc", true}, {"", "", false},        {"", "abc", false},    {"abd", "abc", false},
      {"ab", "abc", false}, {"abcd", "abc", false}, {"ABC", "abc", false}, {"xbc", "abc", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(state_matches(c.offered, c.expected), c.matches) << c.offered;
}

// The probe's proof that the receiver knows the state value: HMAC-SHA-256 vectors computed apart
// from this code, and the challenges that get no proof.
TEST(RequestRouter, ProbeProof) {
  // 32 hexadecimal digits, within the accepted 16 to 128. The digits are hashed as text, not
  // decoded to bytes, which is why the same value in upper case has a different proof below.
  const std::string good = "00112233445566778899aabbccddeeff";
  // HMAC with `kState` as the key and the challenge as the message, written as 64 lower-case
  // digits for the 32 bytes. `kState` is exactly as long as SHA-256's 64-byte block, so these
  // cases never reach the path for longer keys; the 100-character state at the end of the test
  // does.
  const std::string good_proof = "e4cb473eeca8e297f112eca56e348c74706c6dc31a8520b7af0dd65c67363869";
  struct Case {
    std::string name;
    ReceiverRequest request;
    // `nullopt` means that the answer carries no proof at all, not an empty one.
    std::optional<std::string> proof;
  } cases[] = {
      {"right proof", make("GET", "/durum", {{"X-Varnik-Sinama", good}}), good_proof},
      {"header name in lower case, query", make("GET", "/durum?t=1", {{"x-varnik-sinama", good}}),
       good_proof},
      {"upper-case digits are hashed as sent",
       make("GET", "/durum", {{"X-Varnik-Sinama", "00112233445566778899AABBCCDDEEFF"}}),
       "3b737cec2c8b9a10fe3e0baa0fd2df296f5ca8acfedd393771b1becea2546584"},
      {"shortest challenge", make("GET", "/durum", {{"X-Varnik-Sinama", "0123456789abcdef"}}),
       "ded7333ff41740d0721c9a50a5e93e6c7c8820432c2723e92ba747fe499d1e0a"},
      {"longest challenge", make("GET", "/durum", {{"X-Varnik-Sinama", std::string(128, 'f')}}),
       "8c0fe2ecd59e63b18e9a160cf48d5fb97bcd3cc4fb7324782520fd09378e2685"},
      {"first header counts",
       make("GET", "/durum", {{"X-Varnik-Sinama", good}, {"X-Varnik-Sinama", "0123456789abcdef"}}),
       good_proof},
      {"no header", make("GET", "/durum"), std::nullopt},
      {"empty", make("GET", "/durum", {{"X-Varnik-Sinama", ""}}), std::nullopt},
      {"one short", make("GET", "/durum", {{"X-Varnik-Sinama", good.substr(0, 15)}}), std::nullopt},
      {"one long", make("GET", "/durum", {{"X-Varnik-Sinama", std::string(129, 'f')}}), std::nullopt},
      {"not hexadecimal", make("GET", "/durum", {{"X-Varnik-Sinama", good.substr(0, 31) + "g"}}),
       std::nullopt},
      {"inner space", make("GET", "/durum", {{"X-Varnik-Sinama", "00112233 44556677"}}), std::nullopt},
      {"only the probe proves", make("GET", "/sonuc", {{"X-Varnik-Sinama", good}}), std::nullopt},
      {"nor a preflight", make("OPTIONS", "/durum", {{"X-Varnik-Sinama", good}}), std::nullopt},
  };
  for (const auto& c : cases) {
    // A new state for each case, so no case depends on the ones before it.
    LoginState state(kState);
    const auto response = route_request(c.request, state);
    EXPECT_EQ(response.proof, c.proof) << c.name;
    // The proof changes nothing else of the answer.
    if (c.request.method == "GET" && c.request.path.starts_with("/durum")) {
      // A refused challenge is not an error: the probe still answers 204, just without a proof.
      EXPECT_EQ(response.status, 204) << c.name;
      EXPECT_EQ(response.allow_origin.value_or(""), "*") << c.name;
      EXPECT_EQ(response.body, "") << c.name;
    }
  }
  // A state value longer than the hash's block is hashed into the key first.
  EXPECT_EQ(state_proof("0123456789abcdef", std::string(100, 'b')),
            "a56ac32795a82bc0bd293bd9ac53810ca1d8bf5a689ebf9570d60fb7aa249022");
}

// The routing table builds its expected pages with `result_page` itself, so a change in the markup
// would pass there unnoticed. This is the check that pins it, with `T` and `M` showing where title
// and text go.
TEST(RequestRouter, ResultPageBytes) {
  EXPECT_EQ(result_page("T", "M"),
            "<!DOCTYPE html><html lang=\"tr\"><head><meta charset=\"utf-8\"><title>Varnik</title><style>"
            "body{background:#0b0a09;color:#d9cfbf;font-family:Segoe UI,system-ui,sans-serif;display:flex;"
            "align-items:center;justify-content:center;height:100vh;margin:0}div{text-align:center;"
            "max-width:420px}h1{color:#f5a524;font-weight:600;font-size:22px}p{color:#9a917f;font-size:14px;"
            "line-height:1.5}</style></head><body><div><h1>T</h1><p>M</p></div></body></html>");
}

TEST(RequestRouter, ResponseHeads) {
  struct Case {
    // Filled by position: status, content type, allowed origin, body, proof, redirect target. An
    // allowed origin adds the whole Access-Control group. A proof adds its own header and the
    // expose line, without which a script from another origin could not read it.
    ReceiverResponse response;
    // The head ends at the blank line; the body shows up in it only as Content-Length, counted in
    // bytes, so the single letter `ş` gives 2 in UTF-8.
    std::string head;
  } cases[] = {
      {{204, "text/plain", "*", "", std::nullopt, std::nullopt},
       "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nCache-Control: "
       "no-store\r\n"
       "Connection: close\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, "
       "OPTIONS\r\nAccess-Control-Allow-Headers: X-Varnik-Durum, X-Varnik-Sinama, Content-Type\r\n"
       "Access-Control-Allow-Private-Network: true\r\n\r\n"},
      {{200, "text/html; charset=utf-8", std::nullopt, "ş", std::nullopt, std::nullopt},
       "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 2\r\n"
       "Cache-Control: no-store\r\nConnection: close\r\n\r\n"},
      {{400, "text/html; charset=utf-8", std::nullopt, "x", std::nullopt, std::nullopt},
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 1\r\n"
       "Cache-Control: no-store\r\nConnection: close\r\n\r\n"},
      {{204, "text/plain", "*", "", "0a1b", std::nullopt},
       "HTTP/1.1 204 No Content\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nCache-Control: "
       "no-store\r\n"
       "Connection: close\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Methods: GET, POST, "
       "OPTIONS\r\nAccess-Control-Allow-Headers: X-Varnik-Durum, X-Varnik-Sinama, Content-Type\r\n"
       "Access-Control-Allow-Private-Network: true\r\nX-Varnik-Kanit: 0a1b\r\n"
       "Access-Control-Expose-Headers: X-Varnik-Kanit\r\n\r\n"},
      {{404, "text/plain", std::nullopt, "", std::nullopt, std::nullopt},
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nCache-Control: "
       "no-store\r\n"
       "Connection: close\r\n\r\n"},
      {{500, "text/plain", std::nullopt, "", std::nullopt, std::nullopt},
       "HTTP/1.1 500 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nCache-Control: "
       "no-store\r\n"
       "Connection: close\r\n\r\n"},
      {{302, "text/plain", std::nullopt, "", std::nullopt, "https://a.example/#giris=1.x"},
       "HTTP/1.1 302 Found\r\nContent-Type: text/plain\r\nContent-Length: 0\r\nCache-Control: "
       "no-store\r\nConnection: close\r\nLocation: https://a.example/#giris=1.x\r\n\r\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_response_head(c.response), c.head) << c.response.status;
  EXPECT_EQ(
      format_response_head({403, "application/json", "*", "{}", std::nullopt, std::nullopt}).substr(0, 60),
      "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nCont");
}

}  // namespace
}  // namespace varnik::ortak::yerel_giris
