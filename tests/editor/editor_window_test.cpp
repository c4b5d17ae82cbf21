// The plug-in's editor as a Linux DAW shows it: varnik-host in editor mode on a private X server,
// the real plug-in and its editor helper, checked through the diagnostic log, the page's console
// lines and screenshots.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/child_process.hpp"
#include "support/private_x_server.hpp"
#include "support/temp_dir.hpp"

namespace varnik {
namespace {

namespace fs = std::filesystem;

// Where the add-code field and the log of the page sit in the editor's 1440 x 900.
constexpr const char* kCodeField = "150:248";

class EditorWindow : public ::testing::Test {
 protected:
  EditorWindow() : x_(VARNIK_XVFB, dir_.path() / "xvfb.txt") {}

  // Runs varnik-host with the editor steps; its exit code. The log is read with `log_lines`.
  int host(const std::string& steps, std::vector<std::string> extra = {},
           std::vector<std::pair<std::string, std::string>> environment = {}) {
    platform::ChildProcessOptions options;
    options.program = VARNIK_HOST;
    options.arguments = {VARNIK_PLUGIN, "--seconds", "300", "--editor", steps};
    options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
    options.environment = {{"DISPLAY", x_.name()},
                           {"LOCALAPPDATA", (dir_.path() / "state").string()},
                           {"VARNIK_STUN_SERVERS", ""},
                           {"VARNIK_LAN_PROBE", ""}};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    options.output_file = dir_.path() / "host.txt";
    auto child = platform::ChildProcess::start(options);
    if (!child.ok()) return -1;
    return child.value().wait();
  }

  // The log's lines without their time stamps.
  std::vector<std::string> log_lines() const {
    std::ifstream in(dir_.path() / "state/Varnik/VarnikVST/debug.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line.substr(line.find("] ") + 2));
    return lines;
  }

  std::size_t count(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& line : log_lines())
      n += line.find(text) != std::string::npos ? 1u : 0u;
    return n;
  }

  // The index of the first line at or after `from` that holds `text`, or the line count.
  std::size_t find(const std::string& text, std::size_t from = 0) const {
    const auto lines = log_lines();
    for (std::size_t i = from; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return i;
    }
    return lines.size();
  }

  // Control ports of the instances' ready lines, in order.
  std::vector<std::string> ready_ports() const {
    const std::string ready = "Bu ornek hazir: WebSocket ";
    std::vector<std::string> ports;
    for (const auto& line : log_lines()) {
      const auto at = line.find(ready);
      if (at != std::string::npos)
        ports.push_back(line.substr(at + ready.size(), line.find(',', at) - at - ready.size()));
    }
    return ports;
  }

  std::string console_lines() const {
    std::string out;
    for (const auto& line : log_lines()) {
      if (line.find("[CONSOLE]") != std::string::npos) out += line + "\n";
    }
    return out;
  }

  std::string host_output() const {
    std::ifstream in(dir_.path() / "host.txt");
    return {std::istreambuf_iterator<char>(in), {}};
  }

  test::TempDir dir_;
  test::PrivateXServer x_;
};

// Open, type into a field, close, reopen: the web view is re-attached, not rebuilt, and the typed
// text is still there; the frame destroyed under an open editor gives a new web view; the instance
// released while the editor is parked tears it down.
TEST_F(EditorWindow, KeptBetweenOpensRebuiltWhenTheFrameIsGone) {
  ASSERT_FALSE(x_.name().empty());
  const auto shot = fs::path(VARNIK_ARTIFACTS) / "editor.png";
  fs::create_directories(shot.parent_path());
  fs::remove(shot);
  const std::string steps = std::string("open,wait:6,shot:") + shot.string() + ",click:" + kCodeField +
                            ",wait:1,type:abc,wait:1,close,wait:1,open,wait:2,click:" + kCodeField +
                            ",wait:1,key:Return,wait:1,destroy,wait:1,open,wait:6,close,wait:1";
  ASSERT_EQ(host(steps), 0) << host_output();

  const auto ports = ready_ports();
  ASSERT_EQ(ports.size(), 1u);
  // The page was served from the bundle, knew its instance's port and connected to it.
  EXPECT_GE(count("[LIB] [CONSOLE] {\"type\":\"log\",\"message\":\"Kontrol baglantisi acildi: 127.0.0.1:" +
                  ports[0] + "\"}"),
            1u);
  EXPECT_GE(count("[WS] Yeni WebSocket istemci baglandi."), 1u);
  EXPECT_EQ(count("WebSocket baglantisi reddedildi"), 0u);

  const std::size_t built = find("WebView built successfully!");
  const std::size_t parked = find("Editor kapandi: WebView parka alindi, yasamaya devam ediyor.", built);
  const std::size_t reattached = find("Mevcut WebView yeniden baglandi (yeniden kurulmadi).", parked);
  ASSERT_LT(reattached, log_lines().size());
  // Return in the field after the reopen: the text typed before the close was still there.
  EXPECT_EQ(count("Davet kodu reddedildi: format (3 karakter)"), 1u) << console_lines();

  const std::size_t gone =
      find("UYARI: kalici pencere DAW tarafindan yok edilmis, WebView yeniden kuruluyor.", reattached);
  const std::size_t discarded =
      find("Kalici WebView ve pencereleri yok edildi (eklenti ornegi kapandi).", gone);
  // Discarded before the new one is built (the helper's own lines may come in between).
  const std::size_t rebuilt = find("WebView built successfully!", gone);
  EXPECT_LT(discarded, rebuilt);
  EXPECT_LT(rebuilt, log_lines().size());
  // The instance went with its editor parked: the kept web view and its windows went with it.
  EXPECT_EQ(count("Kalici WebView ve pencereleri yok edildi (eklenti ornegi kapandi)."), 2u);

  // The page shows: a screenshot of a page has far more to compress than a blank window.
  ASSERT_TRUE(fs::exists(shot));
  EXPECT_GT(fs::file_size(shot), 30'000u);
}

// A closed editor costs nothing: its parked page learns it is hidden and turns the instance's taps
// off, while its connection stays up and keeps reading the status; reopened, the page is shown,
// turns them on again and is drawn.
TEST_F(EditorWindow, ParkedPageTurnsItsTapsOffAndReopenedOnAgain) {
  ASSERT_FALSE(x_.name().empty());
  const auto shot = fs::path(VARNIK_ARTIFACTS) / "editor-reopened.png";
  fs::create_directories(shot.parent_path());
  fs::remove(shot);
  // Parked longer than the instance lets a client leave its status unread before cutting it off.
  ASSERT_EQ(host("open,wait:6,close,wait:7,open,wait:3,shot:" + shot.string() + ",close,wait:1"), 0)
      << host_output();

  const std::string input_on = "[WS] webview PCM akisi acildi";
  const std::string output_on = "[WS] eslerin PCM akisi acildi";
  const std::string input_off = "[WS] webview PCM akisi kapandi";
  const std::string output_off = "[WS] eslerin PCM akisi kapandi";
  const auto lines = log_lines().size();
  const std::size_t built = find("WebView built successfully!");
  const std::size_t on = find(input_on, built);
  ASSERT_LT(on, lines) << console_lines();
  EXPECT_LT(find(output_on, built), lines);

  const std::size_t parked = find("Editor kapandi: WebView parka alindi, yasamaya devam ediyor.", on);
  ASSERT_LT(parked, lines);
  const std::size_t reattached = find("Mevcut WebView yeniden baglandi (yeniden kurulmadi).", parked);
  ASSERT_LT(reattached, lines);
  // Between the close and the reopen: the page was hidden and both taps went off.
  EXPECT_LT(find("Sayfa gizli: cizim ve dokunma akislari durdu.", parked), reattached) << console_lines();
  EXPECT_LT(find(input_off, parked), reattached);
  EXPECT_LT(find(output_off, parked), reattached);
  // After the reopen: shown, both on again.
  EXPECT_LT(find("Sayfa gorunur: cizim ve dokunma akislari suruyor.", reattached), lines) << console_lines();
  EXPECT_LT(find(input_on, reattached), lines);
  EXPECT_LT(find(output_on, reattached), lines);
  // Once per close and once per open: no toggling in between.
  EXPECT_EQ(count(input_off), 2u);
  EXPECT_EQ(count(input_on), 2u);

  // One connection the whole time, never cut off for leaving its status unread (the instance going
  // away at the end, after the last close, may end it).
  EXPECT_EQ(count("[WS] Yeni WebSocket istemci baglandi."), 1u);
  const std::size_t last_close = find("Editor kapandi: WebView parka alindi", reattached);
  EXPECT_GE(find("Kontrol baglantisi kapandi"), last_close) << console_lines();
  EXPECT_EQ(count("WebSocket istemci okumuyor"), 0u);

  // The reopened page is drawn: far more to compress than a blank window.
  ASSERT_TRUE(fs::exists(shot));
  EXPECT_GT(fs::file_size(shot), 30'000u);
}

// Two instances at once, in a host that has GTK 2 loaded: each page talks to its own instance.
TEST_F(EditorWindow, TwoInstancesEachWithItsOwnPageInAHostWithGtk2) {
  ASSERT_FALSE(x_.name().empty());
  ASSERT_EQ(host("open,wait:8,close", {"--instances", "2", "--load-gtk2"}), 0) << host_output();
  EXPECT_NE(host_output().find("GTK 2 loaded"), std::string::npos) << host_output();
  const auto ports = ready_ports();
  ASSERT_EQ(ports.size(), 2u);
  for (const auto& port : ports)
    EXPECT_EQ(count("Kontrol baglantisi acildi: 127.0.0.1:" + port + "\""), 1u) << port;
  EXPECT_EQ(count("WebView built successfully!"), 2u);
  EXPECT_EQ(count("Editor: WebKitGTK"), 1u);  // which editor this build has, once per process
}

// A helper that cannot start: a build error and an empty editor, and the next open tries again.
TEST_F(EditorWindow, MissingHelperIsABuildErrorAndTheNextOpenRetries) {
  ASSERT_FALSE(x_.name().empty());
  ASSERT_EQ(
      host("open,wait:0.5,close,open,wait:0.5,close", {}, {{"VARNIK_EDITOR_HELPER", "/nonexistent/helper"}}),
      0)
      << host_output();
  EXPECT_EQ(count("WebView build error: cannot start /nonexistent/helper"), 2u);
  EXPECT_EQ(count("WebView built successfully!"), 0u);
}

}  // namespace
}  // namespace varnik
