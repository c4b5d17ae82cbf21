#pragma once
// What every editor view of ours answers alike: the editor's fixed size, and no interest in the
// host's wheel, key and focus events (the page or the panel takes its own input).

#include "editor/editor_view.hpp"
#include "pluginterfaces/gui/iplugview.h"

namespace varnik::editor {

class FixedSizeView : public Steinberg::IPlugView {
 public:
  Steinberg::tresult PLUGIN_API onWheel(float) override { return Steinberg::kResultFalse; }
  Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16, Steinberg::int16, Steinberg::int16) override {
    return Steinberg::kResultFalse;
  }
  Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16, Steinberg::int16, Steinberg::int16) override {
    return Steinberg::kResultFalse;
  }
  Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect* size) override {
    if (size == nullptr) return Steinberg::kInvalidArgument;
    *size = Steinberg::ViewRect(0, 0, kEditorWidth, kEditorHeight);
    return Steinberg::kResultOk;
  }
  Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect*) override { return Steinberg::kResultOk; }
  Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool) override { return Steinberg::kResultOk; }
  Steinberg::tresult PLUGIN_API canResize() override { return Steinberg::kResultFalse; }
  Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override {
    if (rect == nullptr) return Steinberg::kInvalidArgument;
    *rect = Steinberg::ViewRect(0, 0, kEditorWidth, kEditorHeight);
    return Steinberg::kResultTrue;
  }

 protected:
  virtual ~FixedSizeView() = default;
};

}  // namespace varnik::editor
