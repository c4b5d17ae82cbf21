#include "editor/external_url.hpp"

#include <gtest/gtest.h>

#include <string>

#include "editor/service_host.hpp"

namespace varnik::editor {
namespace {

const std::string kHost(kServiceWebHost);

std::string upper(std::string s) {
  for (char& c : s)
    c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return s;
}

// An address on the allowed host padded with letters to exactly `size` bytes.
std::string of_size(std::size_t size) {
  std::string url = "https://" + kHost + "/p?q=";
  // Pads or cuts to the exact length, so `size` must exceed the prefix for the address to stay
  // well formed.
  url.resize(size, 'a');
  return url;
}

TEST(ExternalUrl, OnlyPlainHttpsAddressesOnTheServiceHost) {
  const struct {
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://" + kHost + "/", true},
      {"https://www." + kHost + "/yardim?konu=vst#bolum", true},
      {"https://" + kHost + "/?masaustu_giris=1#giris=50123." + std::string(64, 'a'), true},
      {"https://" + kHost + "/a-._~:/?#[]@!$'()*+,;=", true},
      {"https://" + kHost, false},                  // no "/" after the host
      {"https://" + kHost + ":443/", false},        // another port
      {"https://user@" + kHost + "/", false},       // user information
      {"https://" + kHost + ".evil.test/", false},  // a longer host
      {"https://evil.test/" + kHost + "/", false},
      {"https://ww." + kHost + "/", false},
      {"http://" + kHost + "/", false},
      {"https://" + upper(kHost) + "/", false},
      {"HTTPS://" + kHost + "/", false},
      {"https://" + kHost + "/?a=1&b=2", false},
      {"https://" + kHost + "/%41", false},
      {"https://" + kHost + "/a b", false},
      {"https://" + kHost + "/\"<>^|\\{}", false},
      {"https://" + kHost + "/\xc3\xa7", false},
      {"https://" + kHost + "/\n", false},
      {std::string("https://") + kHost + std::string(1, '\0') + "/", false},
      {of_size(2047), true},
      {of_size(2048), false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_allowed_external_url(c.url), c.allowed) << c.url.substr(0, 80);
}

TEST(ExternalUrl, HostIsMatchedWholeAndNeverEmpty) {
  EXPECT_TRUE(is_allowed_external_url_for("https://a.test/", "a.test"));
  EXPECT_FALSE(is_allowed_external_url_for("https://a.test/", "a.tes"));
  EXPECT_FALSE(is_allowed_external_url_for("https:///", ""));
  EXPECT_FALSE(is_allowed_external_url_for("https://www./", ""));
}

}  // namespace
}  // namespace varnik::editor
