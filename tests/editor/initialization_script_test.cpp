#include "editor/initialization_script.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/version.hpp"

namespace varnik::editor {
namespace {

TEST(InitializationScript, SetsTheGlobalsBeforeTheConsoleHook) {
  const std::string script = initialization_script(41234, "");
  const std::string globals = std::string("window.VARNIK_ENV = 'vst';\nwindow.VARNIK_VST_VERSION = '") +
                              common::kProductVersion + "';\nwindow.VARNIK_WS_PORT = 41234;\n(function () {";
  EXPECT_TRUE(script.starts_with(globals)) << script.substr(0, 200);
  EXPECT_EQ(script.find("VARNIK_SERVICE_ORIGIN"), std::string::npos);
  EXPECT_NE(initialization_script(0, "").find("window.VARNIK_WS_PORT = 0;\n"), std::string::npos);

  const std::string with_service = initialization_script(1, "https://web.example.org");
  EXPECT_NE(with_service.find("window.VARNIK_SERVICE_ORIGIN = 'https://web.example.org';\n"),
            std::string::npos);
  // The default build names no service.
  EXPECT_EQ(service_origin(), "");
}

}  // namespace
}  // namespace varnik::editor
