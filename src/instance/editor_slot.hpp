#pragma once
// The instance's persistent editor slot: a lock around what the editor host keeps of the
// instance's editor between opens. The editor host defines what that is; the last holder of the
// slot (the plug-in object or an editor object, whichever goes last) discards it, which tears the
// editor down.

#include <memory>
#include <mutex>

namespace varnik::instance {

// What the editor host keeps; its destructor tears the editor down. Editor thread, or whichever
// thread releases the slot last.
class KeptEditor {
 public:
  virtual ~KeptEditor() = default;
};

struct EditorSlot {
  std::mutex lock;                     // held only to check, re-attach or store, never while building
  std::unique_ptr<KeptEditor> editor;  // under `lock`; empty at start
};

}  // namespace varnik::instance
