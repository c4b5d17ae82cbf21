#include "editor/editor_view.hpp"

#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "common/text.hpp"
#include "editor/editor_kind.hpp"
#include "editor/resizable_view.hpp"
#include "editor/x11/editor_display.hpp"
#include "editor/x11/helper_process.hpp"
#include "log/debug_log.hpp"
#include "platform/files.hpp"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

namespace varnik::editor::x11 {
namespace {

using namespace Steinberg;

// How often the view services its display connection and the helper's socket through the host's
// run loop, besides the display's own descriptor.
constexpr Linux::TimerInterval kPumpMillis = 50;

void lib(std::string_view line) {
  log::debug_log().lib(line);
}

std::string hex(WindowId window) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(window));
  return text;
}

// What stays of an instance's editor between opens: the web view (in the helper) inside the host
// window, and the parking window that holds the host window while the editor is closed.
class PersistentEditor final : public instance::KeptEditor {
 public:
  PersistentEditor(std::uint32_t view, WindowId parking, WindowId host)
      : view_(view), generation_(HelperProcess::get().generation()), parking_(parking), host_(host) {}
  PersistentEditor(const PersistentEditor&) = delete;
  PersistentEditor& operator=(const PersistentEditor&) = delete;
  ~PersistentEditor() override {
    if (HelperProcess::get().generation() == generation_) HelperProcess::get().close(view_);
    auto& display = EditorDisplay::get();
    display.destroy_window(host_);
    display.destroy_window(parking_);
    lib("Kalici WebView ve pencereleri yok edildi (eklenti ornegi kapandi).");
  }

  std::uint32_t view() const noexcept { return view_; }
  WindowId parking() const noexcept { return parking_; }
  WindowId host() const noexcept { return host_; }
  // The helper that built the web view has ended since, or ends now (it may die while the editor is
  // parked, when nothing watches its socket). Editor thread.
  bool helper_gone() const {
    auto& helper = HelperProcess::get();
    return !helper.check_alive() || helper.generation() != generation_;
  }

 private:
  std::uint32_t view_;
  std::uint64_t generation_;
  WindowId parking_;
  WindowId host_;
};

// What an open editor holds until the host closes it.
class EditorHandle {
 public:
  virtual ~EditorHandle() = default;
  // Gives what is shown a new size. Editor thread.
  virtual void resize(instance::EditorSize) {}
  // Looks whether the host still shows the editor. Editor thread, from the pump's timer.
  virtual void follow_visibility() {}
};

// The persistent web view shown in the host's window; closing parks it. Its page is told it can be
// seen while the handle lives, and that it is hidden while parked, so that it draws nothing then.
class ParkedEditorHandle final : public EditorHandle {
 public:
  ParkedEditorHandle(WindowId host, WindowId parking, std::uint32_t view)
      : host_(host), parking_(parking), view_(view) {
    HelperProcess::get().show(view_, true);
  }
  ~ParkedEditorHandle() override {
    HelperProcess::get().show(view_, false);
    EditorDisplay::get().park(host_, parking_);
    lib("Editor kapandi: WebView parka alindi, yasamaya devam ediyor.");
  }
  void resize(instance::EditorSize size) override {
    EditorDisplay::get().resize(host_, size.width, size.height);
  }
  // A host may hide its editor window instead of closing the view (or cover it whole): the page is
  // then told it is hidden, as on a close, and told again when it can be seen.
  void follow_visibility() override {
    const bool shown = EditorDisplay::get().is_shown(host_);
    if (shown == shown_) return;
    shown_ = shown;
    HelperProcess::get().show(view_, shown);
    lib(shown ? "Editor penceresi yeniden gorunur: sayfa uyandirildi."
              : "Editor penceresi gorunmuyor: sayfa kapanmis gibi bekliyor.");
  }

 private:
  WindowId host_;
  WindowId parking_;
  std::uint32_t view_;
  bool shown_ = true;
};

// A web view built straight into the host's window (no windows of our own); closing destroys it.
class OwnedWebViewHandle final : public EditorHandle {
 public:
  explicit OwnedWebViewHandle(std::uint32_t view) noexcept : view_(view) {}
  ~OwnedWebViewHandle() override { HelperProcess::get().close(view_); }

 private:
  std::uint32_t view_;
};

// An editor that shows nothing (the web view could not be built); closing it does nothing.
class EmptyEditorHandle final : public EditorHandle {};

// Shows the instance's page in `parent`: the web view kept from before, moved back, or a new one.
// Editor thread; blocks while a web view is built.
std::unique_ptr<EditorHandle> spawn(const EditorRefs& refs, WindowId parent, instance::EditorSize size) {
  auto& display = EditorDisplay::get();
  auto& slot = *refs.editor_slot;
  {
    std::unique_lock lock(slot.lock);
    if (auto* kept = dynamic_cast<PersistentEditor*>(slot.editor.get())) {
      if (kept->helper_gone()) {
        lib("UYARI: editor yardimcisi kapanmis, WebView yeniden kuruluyor.");
        slot.editor.reset();
      } else if (!display.window_exists(kept->host()) || !display.window_exists(kept->parking())) {
        lib("UYARI: kalici pencere DAW tarafindan yok edilmis, WebView yeniden kuruluyor.");
        slot.editor.reset();
      } else {
        display.attach(kept->host(), parent, size.width, size.height);
        lib("Mevcut WebView yeniden baglandi (yeniden kurulmadi).");
        return std::make_unique<ParkedEditorHandle>(kept->host(), kept->parking(), kept->view());
      }
    }
  }

  WindowId parking = display.create_parking_window();
  WindowId host = parking != 0 ? display.create_host_window(parking, size.width, size.height) : 0;
  const bool persistent = parking != 0 && host != 0;
  if (!persistent) {
    lib("UYARI: kalici pencere kurulamadi, eski davranisa dusuldu.");
    display.destroy_window(host);
    display.destroy_window(parking);
    host = parking = 0;
  }
  auto tear_down = [&] {
    display.destroy_window(host);
    display.destroy_window(parking);
  };

  const auto folder = log::log_file_path().value_or(std::filesystem::path()).parent_path();
  (void)platform::make_directories(folder);
  lib("Initializing local leaked WebContext at: " + common::quoted(folder.string()));
  lib("Building WebView with the embedded page...");
  auto& helper = HelperProcess::get();
  const std::uint32_t view = helper.next_view();
  try {
    const auto built = helper.build(view, refs.control_port->load(),
                                    refs.control_token ? refs.control_token->get() : std::string(),
                                    persistent ? host : parent);
    if (!built) {
      lib("WebView build error: " + built.error());
      tear_down();
      return std::make_unique<EmptyEditorHandle>();
    }
  } catch (const std::exception& e) {
    lib(std::string("WebView PANIC: ") + (e.what()[0] != '\0' ? e.what() : "Unknown panic"));
    tear_down();
    return std::make_unique<EmptyEditorHandle>();
  } catch (...) {
    lib("WebView PANIC: Unknown panic");
    tear_down();
    return std::make_unique<EmptyEditorHandle>();
  }
  lib("WebView built successfully!");
  if (!persistent) return std::make_unique<OwnedWebViewHandle>(view);

  display.attach(host, parent, size.width, size.height);
  display.pump();
  std::unique_lock lock(slot.lock);
  slot.editor.reset();
  slot.editor = std::make_unique<PersistentEditor>(view, parking, host);
  return std::make_unique<ParkedEditorHandle>(host, parking, view);
}

// Services the display connection and the helper's socket from the host's run loop.
class Pump final : public Linux::IEventHandler, public Linux::ITimerHandler {
 public:
  // `tick`: every few timer ticks; `ui_turn`: the instance's own work on the UI thread at each turn
  // (none: nothing).
  Pump(std::function<void()> tick, std::function<void()> ui_turn)
      : tick_(std::move(tick)), ui_turn_(std::move(ui_turn)) {}

  tresult PLUGIN_API queryInterface(const TUID interface_id, void** obj) override {
    if (FUnknownPrivate::iidEqual(interface_id, Linux::IEventHandler::iid) ||
        FUnknownPrivate::iidEqual(interface_id, FUnknown::iid)) {
      *obj = static_cast<Linux::IEventHandler*>(this);
    } else if (FUnknownPrivate::iidEqual(interface_id, Linux::ITimerHandler::iid)) {
      *obj = static_cast<Linux::ITimerHandler*>(this);
    } else {
      *obj = nullptr;
      return kNoInterface;
    }
    addRef();
    return kResultOk;
  }
  uint32 PLUGIN_API addRef() override { return ++count_; }
  uint32 PLUGIN_API release() override {
    const uint32 left = --count_;
    if (left == 0) delete this;
    return left;
  }
  void PLUGIN_API onFDIsSet(Linux::FileDescriptor) override { pump(); }
  void PLUGIN_API onTimer() override {
    pump();
    if (++ticks_ % kTicksPerLook == 0 && tick_) tick_();
    if (ui_turn_) ui_turn_();
  }

 private:
  static constexpr unsigned kTicksPerLook = 5;  // 250 ms

  static void pump() {
    EditorDisplay::get().pump();
    HelperProcess::get().pump();
  }
  std::function<void()> tick_;
  unsigned ticks_ = 0;
  std::function<void()> ui_turn_;
  std::atomic<uint32> count_{1};
};

class VarnikVstEditor final : public ResizableView, public IPlugViewContentScaleSupport {
 public:
  explicit VarnikVstEditor(EditorRefs refs) : ResizableView(refs.editor_size), refs_(std::move(refs)) {}
  VarnikVstEditor(const VarnikVstEditor&) = delete;
  VarnikVstEditor& operator=(const VarnikVstEditor&) = delete;
  ~VarnikVstEditor() { detach(); }

  tresult PLUGIN_API queryInterface(const TUID interface_id, void** obj) override {
    if (FUnknownPrivate::iidEqual(interface_id, IPlugView::iid) ||
        FUnknownPrivate::iidEqual(interface_id, FUnknown::iid)) {
      *obj = static_cast<IPlugView*>(this);
    } else if (FUnknownPrivate::iidEqual(interface_id, IPlugViewContentScaleSupport::iid)) {
      *obj = static_cast<IPlugViewContentScaleSupport*>(this);
    } else {
      *obj = nullptr;
      return kNoInterface;
    }
    addRef();
    return kResultOk;
  }
  uint32 PLUGIN_API addRef() override { return ++count_; }
  uint32 PLUGIN_API release() override {
    const uint32 left = --count_;
    if (left == 0) delete this;
    return left;
  }

  tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override {
    return type != nullptr && std::string_view(type) == kPlatformTypeX11EmbedWindowID ? kResultTrue
                                                                                      : kResultFalse;
  }

  tresult PLUGIN_API attached(void* parent, FIDString type) override {
    lib("Editor::spawn() called");
    if (type == nullptr || std::string_view(type) != kPlatformTypeX11EmbedWindowID || parent == nullptr) {
      lib("ERROR: Non-X11 parent handle");
      return kResultFalse;
    }
    log_editor_kind_once("Editor: WebKitGTK web gorunumu, yardimci surecte, X11 penceresine gomulu.");
    const auto window = static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(parent));
    lib("Got X11 window: " + hex(window));
    detach();
    handle_ = spawn(refs_, window, size());
    watch();
    return kResultOk;
  }

  tresult PLUGIN_API removed() override {
    detach();
    return kResultOk;
  }

  tresult PLUGIN_API setFrame(IPlugFrame* frame) override {
    frame_ = frame;
    return kResultOk;
  }
  tresult PLUGIN_API setContentScaleFactor(ScaleFactor) override { return kResultTrue; }

 private:
  void apply_size(instance::EditorSize size) override {
    if (handle_) handle_->resize(size);
  }

  // Registers the pump with the host's run loop, when the frame offers one.
  void watch() {
    if (frame_ == nullptr || run_loop_ != nullptr) return;
    void* loop = nullptr;
    if (frame_->queryInterface(Linux::IRunLoop::iid, &loop) != kResultOk || loop == nullptr) return;
    run_loop_ = static_cast<Linux::IRunLoop*>(loop);
    pump_ = new Pump(
        [this] {
          if (handle_) handle_->follow_visibility();
        },
        refs_.ui_turn);
    const int fd = EditorDisplay::get().descriptor();
    if (fd >= 0) run_loop_->registerEventHandler(pump_, fd);
    run_loop_->registerTimer(pump_, kPumpMillis);
  }

  void detach() {
    handle_.reset();
    if (run_loop_ != nullptr) {
      run_loop_->unregisterEventHandler(pump_);
      run_loop_->unregisterTimer(pump_);
      run_loop_->release();
      run_loop_ = nullptr;
    }
    if (pump_ != nullptr) {
      pump_->release();
      pump_ = nullptr;
    }
  }

  EditorRefs refs_;
  IPlugFrame* frame_ = nullptr;
  Linux::IRunLoop* run_loop_ = nullptr;
  Pump* pump_ = nullptr;
  std::unique_ptr<EditorHandle> handle_;
  std::atomic<uint32> count_{1};
};

}  // namespace

}  // namespace varnik::editor::x11

namespace varnik::editor {

Steinberg::IPlugView* make_editor_view(EditorRefs refs) {
  return new x11::VarnikVstEditor(std::move(refs));
}

}  // namespace varnik::editor
