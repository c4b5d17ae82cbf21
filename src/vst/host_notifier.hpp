#pragma once
// Tells the host that the plug-in's saved state changed, so that the project counts as modified
// (IComponentHandler2::setDirty). Changes come from any thread, as a growing version the plug-in
// keeps; the host may be called on its UI thread only, so the version is looked at whenever the
// framework is called there, and at each turn of the host's run loop that the editor sees.

#include <atomic>
#include <cstdint>
#include <functional>

#include "pluginterfaces/vst/ivsteditcontroller.h"

namespace varnik::vst {

class HostNotifier {
 public:
  // `version`: grows whenever what the saved state holds changes. Any thread; never blocks.
  explicit HostNotifier(std::function<std::uint64_t()> version);
  ~HostNotifier();  // host UI thread
  HostNotifier(const HostNotifier&) = delete;
  HostNotifier& operator=(const HostNotifier&) = delete;

  // The host's handler (none: forget it). Host UI thread.
  void set_handler(Steinberg::Vst::IComponentHandler* handler);
  // The state as it is now is the host's own (it was just loaded or saved): nothing to tell. Any
  // thread; never blocks.
  void mark_seen() noexcept;
  // Tells the host once for every change since the last time. Host UI thread; never allocates.
  void deliver();

 private:
  std::function<std::uint64_t()> version_;
  Steinberg::Vst::IComponentHandler2* handler_ = nullptr;  // UI thread only
  std::atomic<std::uint64_t> seen_{0};
};

}  // namespace varnik::vst
