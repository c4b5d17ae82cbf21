// The editor helper as a process: on a private X server, inside a plain X11 window standing in for
// the plug-in's, with a loopback listener standing in for the instance's control server.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <png.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "editor/helper_protocol.hpp"
#include "log/debug_log.hpp"
#include "platform/child_process.hpp"
#include "support/private_x_server.hpp"
#include "support/temp_dir.hpp"

namespace varnik::editor {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// WebKit starts its own processes under the sanitizers' slowdown on a busy machine: generous.
constexpr auto kDeadline = 60s;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~Descriptor() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Waits for `fd` to be readable until `until`.
bool readable(int fd, Clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// A private X server and this test's connection to it.
class XServer {
 public:
  explicit XServer(const std::filesystem::path& dir) : server_(VARNIK_XVFB, dir / "xvfb.txt") {
    if (!server_.name().empty()) display_ = XOpenDisplay(server_.name().c_str());
  }
  ~XServer() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  Display* display() const { return display_; }
  const std::string& name() const { return server_.name(); }

 private:
  test::PrivateXServer server_;  // ended last
  Display* display_ = nullptr;
};

// A loopback TCP listener standing in for the control server.
class Listener {
 public:
  Listener() {
    fd_ = Descriptor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_.get(), 8) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }

  std::uint16_t port() const { return port_; }

  // The next connection within the deadline.
  std::optional<Descriptor> accept(Clock::time_point until) {
    if (!readable(fd_.get(), until)) return std::nullopt;
    const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return Descriptor(fd);
  }

 private:
  Descriptor fd_;
  std::uint16_t port_ = 0;
};

// Reads one HTTP request head from `fd` until the deadline.
std::optional<std::string> read_request_head(int fd, Clock::time_point until) {
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (!readable(fd, until)) return std::nullopt;
    char buffer[1024];
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return std::nullopt;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  return head;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string log_text(const std::filesystem::path& state) {
  return file_text(log::log_file_under(state));
}

// Waits until `pred` holds or the deadline passes; true when it held.
template <typename Pred>
bool eventually(Pred pred, Clock::time_point until = Clock::now() + kDeadline) {
  while (Clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

// The window's pixels as 8-bit RGB rows.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  // Distinct colours among every seventh pixel.
  std::size_t colours() const {
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3 * 7)
      seen.insert(std::uint32_t{rgb[i]} << 16 | std::uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
    return seen.size();
  }

  bool save_png(const std::filesystem::path& path) const {
    std::filesystem::create_directories(path.parent_path());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
  }
};

Picture screenshot(Display* display, Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  Picture picture;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return picture;
  picture.width = attributes.width;
  picture.height = attributes.height;
  picture.rgb.reserve(static_cast<std::size_t>(picture.width * picture.height * 3));
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      // Xvfb's 24-bit visual: 0xRRGGBB
      picture.rgb.push_back(static_cast<std::uint8_t>(pixel >> 16));
      picture.rgb.push_back(static_cast<std::uint8_t>(pixel >> 8));
      picture.rgb.push_back(static_cast<std::uint8_t>(pixel));
    }
  }
  XDestroyImage(image);
  return picture;
}

class HelperProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(x_.display(), nullptr) << "Xvfb did not start";
    window_ = make_window();
    start_helper(false);
  }

  // Starts a helper with a fresh socket and log folder; `orphaned`: through a shell that stays
  // as its parent (it becomes `sleep`), which the test can then end.
  void start_helper(bool orphaned) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    socket_ = Descriptor(fds[0]);
    replies_ = LineReader();
    Descriptor helper_end(fds[1]);
    state_ = dir_.path() / ("state-" + std::to_string(++started_));
    platform::ChildProcessOptions options;
    if (orphaned) {
      options.program = "/bin/sh";
      options.arguments = {"-c", "\"$0\" & exec sleep 600 3>&-", VARNIK_EDITOR_HELPER};
    } else {
      options.program = VARNIK_EDITOR_HELPER;
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.environment = {
        {"DISPLAY", x_.name()},
        {"LOCALAPPDATA", state_.string()},
        // GTK and WebKit keep much of what they allocate until the process ends; the leak check
        // would list their caches, not ours.
        {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"},
        {"NO_AT_BRIDGE", "1"},
    };
    options.output_file = dir_.path() / "helper.txt";
    options.pass_descriptor = helper_end.get();
    auto started = platform::ChildProcess::start(options);
    ASSERT_TRUE(started) << started.error();
    process_.emplace(std::move(started.value()));
  }

  void TearDown() override {
    if (HasFailure())
      std::cerr << "helper output:\n"
                << file_text(dir_.path() / "helper.txt") << "\nlog:\n"
                << log_text(state());
  }

  const std::filesystem::path& state() const { return state_; }

  Window make_window() {
    Display* d = x_.display();
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1440, 900, 0, 0, WhitePixel(d, 0));
    XMapWindow(d, w);
    XSync(d, False);
    return w;
  }

  void send(const std::string& line) {
    ASSERT_EQ(::send(socket_.get(), line.data(), line.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(line.size()));
  }

  // The helper's next reply line, or nothing by the deadline.
  std::optional<std::string> reply() {
    const auto until = Clock::now() + kDeadline;
    for (;;) {
      if (auto line = replies_.next()) return line;
      if (!readable(socket_.get(), until)) return std::nullopt;
      char buffer[256];
      const ssize_t n = ::recv(socket_.get(), buffer, sizeof(buffer), 0);
      if (n <= 0) return std::nullopt;
      replies_.append(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  }

  std::optional<std::string> open(std::uint32_t view, std::uint16_t port, std::uint64_t window) {
    send(format_command({HelperCommandKind::Open, view, port, window, {}}));
    return reply();
  }

  // The windows inside `window`: the plugs.
  std::vector<Window> children(Window window) {
    Window root = 0, parent = 0, *list = nullptr;
    unsigned int count = 0;
    XSync(x_.display(), False);
    if (XQueryTree(x_.display(), window, &root, &parent, &list, &count) == 0) return {};
    std::vector<Window> out(list, list + count);
    if (list != nullptr) XFree(list);
    return out;
  }

  // What the plug-in's embedder does for a new plug: tells it it is embedded, and maps it once its
  // _XEMBED_INFO asks for that (the plug never maps itself).
  bool embed(Window plug) {
    Display* d = x_.display();
    const Atom info = XInternAtom(d, "_XEMBED_INFO", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, plug, info, 0, 2, False, info, &type, &format, &count, &after, &data) !=
        Success)
      return false;
    const bool mapped =
        data != nullptr && format == 32 && count == 2 && (reinterpret_cast<long*>(data)[1] & 1);
    if (data != nullptr) XFree(data);
    if (!mapped) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = plug;
    event.xclient.message_type = XInternAtom(d, "_XEMBED", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 0;  // XEMBED_EMBEDDED_NOTIFY
    event.xclient.data.l[3] = static_cast<long>(window_);
    XSendEvent(d, plug, False, NoEventMask, &event);
    XMapWindow(d, plug);
    XSync(d, False);
    return true;
  }

  test::TempDir dir_;
  XServer x_{dir_.path()};
  Window window_ = 0;
  int started_ = 0;
  std::filesystem::path state_;
  Descriptor socket_;
  LineReader replies_;
  std::optional<platform::ChildProcess> process_;  // the helper, or the shell that started it
};

TEST_F(HelperProcess, PageShowsAndReachesItsControlPortFromItsOwnOrigin) {
  Listener control;
  ASSERT_EQ(open(1, control.port(), window_), "built 1");
  const auto plugs = children(window_);
  ASSERT_EQ(plugs.size(), 1u);
  ASSERT_TRUE(eventually([&] { return embed(plugs[0]); }));

  auto connection = control.accept(Clock::now() + kDeadline);
  ASSERT_TRUE(connection) << "the page did not connect";
  const auto head = read_request_head(connection->get(), Clock::now() + kDeadline);
  ASSERT_TRUE(head);
  namespace http = boost::beast::http;
  http::request_parser<http::empty_body> parser;
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(*head), ec);
  ASSERT_TRUE(parser.is_header_done()) << *head;
  EXPECT_EQ(parser.get()[http::field::origin], "varnik://localhost");
  EXPECT_EQ(parser.get()[http::field::host], "127.0.0.1:" + std::to_string(control.port()));

  // Once the handshake completes the page says so on its console, which reaches the log. The
  // connection is then dropped; the page's later attempts wait in the backlog.
  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws(io);
  ws.next_layer().assign(boost::asio::ip::tcp::v4(), ::dup(connection->get()));
  connection->reset();
  ws.accept(parser.release(), ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::string opened =
      "[LIB] [CONSOLE] {\"type\":\"log\",\"message\":\"Kontrol baglantisi acildi: 127.0.0.1:" +
      std::to_string(control.port()) + "\"}";
  EXPECT_TRUE(eventually([&] { return log_text(state()).find(opened) != std::string::npos; }));
  ws.next_layer().close();

  // A blank window has one colour, the page's boxes alone about 150, and with the texts its
  // script fills in (drawn a little after the script ran) about 900.
  Picture picture;
  EXPECT_TRUE(eventually([&] {
    picture = screenshot(x_.display(), window_);
    return picture.colours() > 500;
  })) << picture.colours()
      << " colours";
  EXPECT_EQ(picture.width, 1440);
  EXPECT_EQ(picture.height, 900);
  EXPECT_TRUE(picture.save_png(std::filesystem::path(VARNIK_HELPER_ARTIFACTS) / "page.png"));
}

TEST_F(HelperProcess, OpenFailsForWindowsThatDoNotExist) {
  Display* d = x_.display();
  const Window gone = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  XDestroyWindow(d, gone);
  XSync(d, False);
  const struct {
    std::uint64_t window;
    const char* what;
  } cases[] = {
      {gone, "a destroyed window"},
      {0x1FFF'FFF0, "a window id no client has"},
      {0x2'0000'0000, "a number wider than a window id"},
  };
  std::uint32_t view = 10;
  for (const auto& c : cases) {
    const auto answer = open(view, 9, c.window);
    ASSERT_TRUE(answer) << c.what;
    EXPECT_TRUE(answer->starts_with("failed " + std::to_string(view) + " ")) << c.what << ": " << *answer;
    ++view;
  }
  // The helper is still sound.
  EXPECT_EQ(open(1, 9, window_), "built 1");
}

TEST_F(HelperProcess, KeepsOnePlugPerViewAndClosesThem) {
  send("hello\nopen 1 x 5\nclose\n");  // ignored
  ASSERT_EQ(open(1, 9, window_), "built 1");
  EXPECT_EQ(children(window_).size(), 1u);
  ASSERT_EQ(open(1, 9, window_), "built 1");
  EXPECT_TRUE(eventually([&] { return children(window_).size() == 1u; })) << "the first plug was replaced";
  ASSERT_EQ(open(2, 9, window_), "built 2");
  EXPECT_EQ(children(window_).size(), 2u);

  send("close 1\n");
  EXPECT_TRUE(eventually([&] { return children(window_).size() == 1u; }));
  send("close 2\n");
  EXPECT_TRUE(eventually([&] { return children(window_).empty(); }));
  EXPECT_NE(log_text(state()).find("view 2 closed"), std::string::npos);
}

// Hiding and showing a page leaves its plug where it is; repeats and views the helper does not
// have change nothing.
TEST_F(HelperProcess, HidesAndShowsAPageInItsPlug) {
  ASSERT_EQ(open(1, 9, window_), "built 1");
  send("hide 1\nhide 1\nhide 7\nshow 7\n");
  EXPECT_TRUE(eventually([&] { return log_text(state()).find("view 1 hidden") != std::string::npos; }));
  send("show 1\nshow 1\n");
  EXPECT_TRUE(eventually([&] { return log_text(state()).find("view 1 shown") != std::string::npos; }));
  ASSERT_EQ(open(2, 9, window_), "built 2");  // every line before it has been handled
  const std::string log = log_text(state());
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("view 1 hidden"), 1u) << log;
  EXPECT_EQ(count("view 1 shown"), 1u) << log;
  EXPECT_EQ(count("view 7"), 0u) << log;
  EXPECT_EQ(children(window_).size(), 2u);
}

TEST_F(HelperProcess, OutlivesAWindowDestroyedUnderIt) {
  ASSERT_EQ(open(1, 9, window_), "built 1");
  XDestroyWindow(x_.display(), window_);
  XSync(x_.display(), False);
  EXPECT_TRUE(
      eventually([&] { return log_text(state()).find("view 1 lost its window") != std::string::npos; }));
  window_ = make_window();
  EXPECT_EQ(open(1, 9, window_), "built 1");
  EXPECT_EQ(children(window_).size(), 1u);
}

TEST_F(HelperProcess, EndsWithItsSocketItsParentOrWhenAskedTo) {
  enum class Cause { SocketClosed, Terminated, ParentDied };
  const struct {
    Cause cause;
    const char* logged;
  } cases[] = {
      {Cause::SocketClosed, "ending: the plug-in closed the socket"},
      {Cause::Terminated, "ending: asked to stop"},
      {Cause::ParentDied, "ending: asked to stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    if (c.cause == Cause::ParentDied) start_helper(true);
    ASSERT_EQ(open(1, 9, window_), "built 1");
    switch (c.cause) {
      case Cause::SocketClosed:
        socket_.reset();
        break;
      case Cause::Terminated:
        process_->request_stop();
        break;
      case Cause::ParentDied:
        process_->request_stop();  // the shell, now `sleep`
        // The helper is not ours to wait for: its end of the socket closing shows it has gone.
        EXPECT_EQ(reply(), std::nullopt);
        break;
    }
    ASSERT_TRUE(eventually([&] { return process_->poll().has_value(); }));
    if (c.cause != Cause::ParentDied) {
      EXPECT_EQ(process_->poll(), 0) << "a clean exit, sanitizers quiet";
    }
    EXPECT_TRUE(eventually([&] { return log_text(state()).find(c.logged) != std::string::npos; }));
    if (c.cause == Cause::SocketClosed) start_helper(false);
  }
}

}  // namespace
}  // namespace varnik::editor
