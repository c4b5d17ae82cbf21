/*
 * Compares the plug-in's state version with the last one the host knew, and marks the project
 * dirty through the host's handler when they differ.
 */
#include "vst/host_notifier.hpp"

namespace varnik::vst {

using namespace Steinberg;

HostNotifier::HostNotifier(std::function<std::uint64_t()> version)
    : version_(std::move(version)), seen_(version_ ? version_() : 0) {}

HostNotifier::~HostNotifier() {
  set_handler(nullptr);
}

void HostNotifier::set_handler(Vst::IComponentHandler* handler) {
  Vst::IComponentHandler2* found = nullptr;
  if (handler != nullptr &&
      handler->queryInterface(Vst::IComponentHandler2::iid, reinterpret_cast<void**>(&found)) != kResultOk)
    found = nullptr;
  // The new reference is taken before the old one goes, so setting the same handler again cannot
  // destroy it.
  if (handler_ != nullptr) handler_->release();
  handler_ = found;
}

void HostNotifier::mark_seen() noexcept {
  if (version_) seen_.store(version_());
}

// Without a handler the change waits for one.
void HostNotifier::deliver() {
  if (!version_ || handler_ == nullptr) return;
  const std::uint64_t now = version_();
  // Going from 4 to 7 between two calls gives one setDirty.
  if (seen_.exchange(now) != now) handler_->setDirty(true);
}

}  // namespace varnik::vst
