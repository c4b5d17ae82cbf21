/*
 * Checks the text that initialization_script builds from a port, a token and a service origin: the
 * globals stand first in a fixed order, and the token and the origin are left out when they are
 * unusable or empty.
 */
#include "editor/initialization_script.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/version.hpp"

namespace varnik::editor {
namespace {

TEST(InitializationScript, SetsTheGlobalsBeforeTheConsoleHook) {
  // Has 43 characters, so adding "x" below makes it one too long, while the two substr(1) cases
  // keep 43 and are wrong only in their last character.
  const std::string token = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234";
  const std::string script = initialization_script(41234, token, "");
  const std::string globals =
      std::string("window.VARNIK_ENV = 'vst';\nwindow.VARNIK_VST_VERSION = '") + common::kProductVersion +
      "';\nwindow.VARNIK_WS_PORT = 41234;\nwindow.VARNIK_WS_TOKEN = '" + token + "';\n(function () {";
  EXPECT_TRUE(script.starts_with(globals)) << script.substr(0, 200);
  EXPECT_EQ(script.find("VARNIK_SERVICE_ORIGIN"), std::string::npos);
  // Port 0 is still written out.
  EXPECT_NE(initialization_script(0, "", "").find("window.VARNIK_WS_PORT = 0;\n"), std::string::npos);
  // Only a token's own characters ever stand between the quotes.
  for (const std::string& bad : {std::string(), token + "x", token.substr(1) + "'", token.substr(1) + "\\"})
    EXPECT_EQ(initialization_script(1, bad, "").find("VARNIK_WS_TOKEN"), std::string::npos) << bad;

  const std::string with_service = initialization_script(1, token, "https://web.example.org");
  EXPECT_NE(with_service.find("window.VARNIK_SERVICE_ORIGIN = 'https://web.example.org';\n"),
            std::string::npos);
  // The default build names no service.
  EXPECT_EQ(service_origin(), "");
}

}  // namespace
}  // namespace varnik::editor
