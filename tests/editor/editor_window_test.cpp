// The plug-in's editor as a Linux DAW shows it: varnik-host in editor mode on a private X server,
// and a GTK 2 host that embeds it in a GtkSocket under a window manager; the real plug-in and its
// editor helper, checked through the diagnostic log, the page's console lines, the host's output
// and screenshots.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.hpp"
#include "support/private_x_server.hpp"
#include "support/temp_dir.hpp"
#include "support/window_manager.hpp"

namespace varnik {
namespace {

namespace fs = std::filesystem;

// Where the add-code field and the log of the page sit in the editor's 1440 x 900.
constexpr const char* kCodeField = "150:248";

class EditorWindow : public ::testing::Test {
 protected:
  EditorWindow() : x_(VARNIK_XVFB, dir_.path() / "xvfb.txt") {}

  // Runs varnik-host with the editor steps; its exit code. The log is read with `log_lines`.
  // `meanwhile` runs while the host does.
  int host(const std::string& steps, std::vector<std::string> extra = {},
           std::vector<std::pair<std::string, std::string>> environment = {},
           const std::function<void()>& meanwhile = {}) {
    std::vector<std::string> arguments = {VARNIK_PLUGIN, "--seconds", "300", "--editor", steps};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return run(VARNIK_HOST, arguments, std::move(environment), meanwhile);
  }

  // Runs `program` on the private X server; its exit code. Its output goes to `host_output`.
  // `meanwhile` runs while the program does.
  int run(const fs::path& program, std::vector<std::string> arguments,
          std::vector<std::pair<std::string, std::string>> environment = {},
          const std::function<void()>& meanwhile = {}) {
    platform::ChildProcessOptions options;
    options.program = program;
    options.arguments = std::move(arguments);
    options.environment = {{"DISPLAY", x_.name()},
                           {"LOCALAPPDATA", (dir_.path() / "state").string()},
                           {"VARNIK_STUN_SERVERS", ""},
                           {"VARNIK_LAN_PROBE", ""}};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    options.output_file = dir_.path() / "host.txt";
    auto child = platform::ChildProcess::start(options);
    if (!child.ok()) return -1;
    if (meanwhile) meanwhile();
    return child.value().wait();
  }

  // Waits up to `seconds` for `text` to be in the log `times` times.
  bool wait_for_log(const std::string& text, std::size_t times = 1, double seconds = 30) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (count(text) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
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
  const std::string steps = std::string("open,wait:10,shot:") + shot.string() + ",click:" + kCodeField +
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
  // The web view whose window went with the host's was let go of without the toolkit's complaints.
  const std::string output = host_output();
  for (const char* warning : {"Gtk-CRITICAL", "Gtk-WARNING", "Gdk-WARNING", "Gdk-CRITICAL", "GLib-GObject-"})
    EXPECT_EQ(output.find(warning), std::string::npos) << warning << "\n" << output;

  // The page shows: a screenshot of a page has far more to compress than a blank window.
  ASSERT_TRUE(fs::exists(shot));
  EXPECT_GT(fs::file_size(shot), 30'000u);
}

// Typed right after a click, with no wait between: every key reaches the field, capitals as
// capitals. The code is base64url of {"v":999}, which the page reads only with its case intact.
TEST_F(EditorWindow, TextTypedRightAfterAClickArrivesWhole) {
  ASSERT_FALSE(x_.name().empty());
  const std::string steps =
      std::string("open,wait:10,click:") + kCodeField + ",type:eyJ2Ijo5OTl9,key:Return,wait:1,close";
  ASSERT_EQ(host(steps), 0) << host_output();
  EXPECT_EQ(count("Davet kodu reddedildi: newer (12 karakter)"), 1u) << console_lines();
}

// The processes whose name starts with `name` that descend from `ancestor`.
std::vector<pid_t> descendants_named(pid_t ancestor, const std::string& name) {
  const auto parent_of = [](pid_t pid, std::string* comm) -> pid_t {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return 0;
    if (comm != nullptr) *comm = stat.substr(open + 1, close - open - 1);
    return static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));  // ") S PPID"
  };
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const pid_t pid = std::atoi(entry.path().filename().c_str());
    std::string comm;
    if (pid <= 0 || parent_of(pid, &comm) == 0 || comm.rfind(name, 0) != 0) continue;
    for (pid_t up = parent_of(pid, nullptr); up > 1; up = parent_of(up, nullptr)) {
      if (up == ancestor) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

// The editor comes back after its helper died while it was parked (it is rebuilt at the next open)
// and after the page's web process died while it was open (the page is reloaded once).
TEST_F(EditorWindow, ComesBackAfterItsHelperOrItsWebProcessDies) {
  ASSERT_FALSE(x_.name().empty());
  const auto shot = fs::path(VARNIK_ARTIFACTS) / "editor-after-deaths.png";
  fs::create_directories(shot.parent_path());
  fs::remove(shot);
  const std::string connected = "Kontrol baglantisi acildi";
  bool killed_helper = false;
  bool killed_web = false;
  const auto kill_all = [](const std::string& name) {
    bool any = false;
    for (const pid_t pid : descendants_named(::getpid(), name))
      any = ::kill(pid, SIGKILL) == 0 || any;
    return any;
  };
  const int code =
      host("open,wait:8,close,wait:4,open,wait:16,shot:" + shot.string() + ",close,wait:1", {}, {}, [&] {
        if (!wait_for_log("Editor kapandi: WebView parka alindi")) return;
        killed_helper = kill_all("varnik-editor-h");
        // Rebuilt at the reopen, connected again; then its web process dies.
        if (!wait_for_log(connected, 2)) return;
        killed_web = kill_all("WebKitWebProces");
      });
  ASSERT_EQ(code, 0) << host_output();
  ASSERT_TRUE(killed_helper);
  ASSERT_TRUE(killed_web);
  EXPECT_EQ(count("UYARI: editor yardimcisi kapanmis, WebView yeniden kuruluyor."), 1u);
  EXPECT_EQ(count("Mevcut WebView yeniden baglandi"), 0u);
  EXPECT_EQ(count("a page's web process ended: it crashed; reloading the page"), 1u);
  EXPECT_EQ(count(connected), 3u) << console_lines();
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

// The editor in a GTK 2 host's GtkSocket, under a window manager (focus given on click).
class EditorInGtk2Socket : public EditorWindow {
 protected:
  EditorInGtk2Socket() : wm_(VARNIK_OPENBOX, x_.name(), dir_.path() / "wm-home", dir_.path() / "wm.txt") {}

  // Runs the GTK 2 host with the editor steps; its exit code.
  int gtk2_host(const std::string& steps) {
    return run(VARNIK_GTK2_SOCKET_HOST, {VARNIK_PLUGIN, "--editor", steps});
  }

  test::WindowManager wm_;
};

// Several clicks into the add-code field, each followed by typing: every key reaches the field,
// none is left to the host (whose window the window manager focuses again on every click).
TEST_F(EditorInGtk2Socket, EveryClickGivesThePageTheKeyboard) {
  ASSERT_FALSE(x_.name().empty());
  ASSERT_TRUE(wm_.managing());
  const auto shot = fs::path(VARNIK_ARTIFACTS) / "editor-gtk2-focus.png";
  fs::create_directories(shot.parent_path());
  fs::remove(shot);
  const std::vector<std::string> typed = {"abcd", "efgh", "ijkl", "mnop", "qrst"};
  std::string steps = "open,wait:8";
  for (const auto& text : typed)
    steps += std::string(",click:") + kCodeField + ",wait:0.5,type:" + text + ",wait:0.5";
  steps += ",key:Return,wait:1,shot:" + shot.string() + ",close,wait:1";
  ASSERT_EQ(gtk2_host(steps), 0) << host_output();

  EXPECT_NE(host_output().find("varnik-gtk2-socket-host: 0 key presses reached the host"), std::string::npos)
      << host_output();
  // Return in the field: the page counts what it holds.
  EXPECT_EQ(count("Davet kodu reddedildi: format (20 karakter)"), 1u) << console_lines();
  ASSERT_TRUE(fs::exists(shot));
  EXPECT_GT(fs::file_size(shot), 30'000u);
}

// A host that destroys its socket on every close and makes a new one on every open: the same web
// view comes back each time, and GTK never finds a widget of the host's gone from under it.
TEST_F(EditorInGtk2Socket, TwentyReattachesLeaveTheHostsToolkitClean) {
  ASSERT_FALSE(x_.name().empty());
  ASSERT_TRUE(wm_.managing());
  const auto shot = fs::path(VARNIK_ARTIFACTS) / "editor-gtk2-reattached.png";
  fs::create_directories(shot.parent_path());
  fs::remove(shot);
  std::string steps = "open,wait:6,close,wait:0.3";
  for (int i = 1; i < 20; ++i)
    steps += ",open,wait:0.3,close,wait:0.2";
  steps += ",open,wait:2,shot:" + shot.string() + ",close,wait:1";
  ASSERT_EQ(gtk2_host(steps), 0) << host_output();

  EXPECT_EQ(count("WebView built successfully!"), 1u);
  EXPECT_EQ(count("Mevcut WebView yeniden baglandi (yeniden kurulmadi)."), 20u);
  const std::string output = host_output();
  for (const char* warning : {"Gtk-CRITICAL", "Gdk-WARNING", "Gdk-CRITICAL", "GLib-GObject-"})
    EXPECT_EQ(output.find(warning), std::string::npos) << warning << "\n" << output;
  ASSERT_TRUE(fs::exists(shot));
  EXPECT_GT(fs::file_size(shot), 30'000u);
}

// The view destroyed while a menu of the host holds a grab (as a DAW does when the editor is swapped
// for generic controls from a context menu), then a new view: the page takes clicks and keys again.
// The host's socket told the plug a modality began and can no longer tell it ended.
TEST_F(EditorInGtk2Socket, ReattachedAfterAViewDestroyedUnderAHostsGrabTheInputComesBack) {
  ASSERT_FALSE(x_.name().empty());
  ASSERT_TRUE(wm_.managing());
  const std::string steps =
      std::string("open,wait:8,grab,wait:0.5,close,wait:0.3,ungrab,wait:0.5,open,wait:2,") +
      "click:" + kCodeField + ",wait:0.5,type:abcd,wait:0.5,key:Return,wait:1,close,wait:1";
  ASSERT_EQ(gtk2_host(steps), 0) << host_output();
  EXPECT_EQ(count("Mevcut WebView yeniden baglandi (yeniden kurulmadi)."), 1u);
  EXPECT_EQ(count("Davet kodu reddedildi: format (4 karakter)"), 1u) << console_lines();
}

// A host that only hides its window (the view stays attached): the page is parked as on a close,
// taps off, and wakes when the window is shown again.
TEST_F(EditorInGtk2Socket, AHiddenHostWindowParksThePageUntilShown) {
  ASSERT_FALSE(x_.name().empty());
  ASSERT_TRUE(wm_.managing());
  ASSERT_EQ(gtk2_host("open,wait:8,hide,wait:2,show,wait:2,close,wait:1"), 0) << host_output();
  const auto lines = log_lines().size();
  const std::size_t on = find("[WS] webview PCM akisi acildi");
  ASSERT_LT(on, lines) << console_lines();
  const std::size_t hidden = find("Editor penceresi gorunmuyor: sayfa kapanmis gibi bekliyor.", on);
  ASSERT_LT(hidden, lines);
  const std::size_t shown = find("Editor penceresi yeniden gorunur: sayfa uyandirildi.", hidden);
  ASSERT_LT(shown, lines);
  EXPECT_LT(find("Sayfa gizli: cizim ve dokunma akislari durdu.", hidden), shown) << console_lines();
  EXPECT_LT(find("[WS] webview PCM akisi kapandi", hidden), shown);
  EXPECT_LT(find("Sayfa gorunur: cizim ve dokunma akislari suruyor.", shown), lines) << console_lines();
  EXPECT_LT(find("[WS] webview PCM akisi acildi", shown), lines);
  EXPECT_EQ(count("Editor kapandi: WebView parka alindi, yasamaya devam ediyor."), 1u);
}

}  // namespace
}  // namespace varnik
