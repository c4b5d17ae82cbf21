#pragma once
// What every editor view of ours answers alike: a size the host may change within the editor's
// bounds, kept in the instance's size cell (and so in its saved state and at the next open), and no
// interest in the host's wheel, key and focus events (the page or the panel takes its own input).

#include <atomic>
#include <memory>
#include <utility>

#include "editor/editor_view.hpp"
#include "instance/editor_size.hpp"
#include "pluginterfaces/gui/iplugview.h"

namespace varnik::editor {

class ResizableView : public Steinberg::IPlugView {
 public:
  // One counted object answering for the view and its base interface; made with one reference.
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID interface_id, void** obj) override {
    using Steinberg::FUnknownPrivate::iidEqual;
    if (iidEqual(interface_id, Steinberg::IPlugView::iid) ||
        iidEqual(interface_id, Steinberg::FUnknown::iid)) {
      *obj = static_cast<Steinberg::IPlugView*>(this);
      addRef();
      return Steinberg::kResultOk;
    }
    *obj = nullptr;
    return Steinberg::kNoInterface;
  }
  Steinberg::uint32 PLUGIN_API addRef() override { return ++count_; }
  Steinberg::uint32 PLUGIN_API release() override {
    const Steinberg::uint32 left = --count_;
    if (left == 0) delete this;
    return left;
  }

  Steinberg::tresult PLUGIN_API onWheel(float) override { return Steinberg::kResultFalse; }
  Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16, Steinberg::int16, Steinberg::int16) override {
    return Steinberg::kResultFalse;
  }
  Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16, Steinberg::int16, Steinberg::int16) override {
    return Steinberg::kResultFalse;
  }
  Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool) override { return Steinberg::kResultOk; }
  Steinberg::tresult PLUGIN_API canResize() override { return Steinberg::kResultTrue; }

  Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect* rect) override {
    if (rect == nullptr) return Steinberg::kInvalidArgument;
    const auto size = size_->load();
    *rect = Steinberg::ViewRect(0, 0, size.width, size.height);
    return Steinberg::kResultOk;
  }
  // The rectangle's size moved within the bounds; its origin kept.
  Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override {
    if (rect == nullptr) return Steinberg::kInvalidArgument;
    const auto size = instance::constrain({rect->getWidth(), rect->getHeight()});
    rect->right = rect->left + size.width;
    rect->bottom = rect->top + size.height;
    return Steinberg::kResultTrue;
  }
  // The host's new size, within the bounds, is kept and shown.
  Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* rect) override {
    if (rect == nullptr) return Steinberg::kInvalidArgument;
    size_->store({rect->getWidth(), rect->getHeight()});
    apply_size(size_->load());
    return Steinberg::kResultOk;
  }

 protected:
  // `size`: the instance's cell; none gives a cell of this view's own at the default size.
  explicit ResizableView(std::shared_ptr<instance::EditorSizeCell> size)
      : size_(size ? std::move(size) : std::make_shared<instance::EditorSizeCell>()) {}
  virtual ~ResizableView() = default;

  instance::EditorSize size() const noexcept { return size_->load(); }
  // Gives the platform's windows the view's new size. Editor thread.
  virtual void apply_size(instance::EditorSize size) = 0;

 private:
  std::shared_ptr<instance::EditorSizeCell> size_;
  std::atomic<Steinberg::uint32> count_{1};
};

}  // namespace varnik::editor
