#include "instance/control_handles.hpp"

namespace varnik::instance {

std::shared_ptr<akis::ag::StreamEngine> engine_of(EngineSlot& slot) {
  auto guard = slot.lock.lock();
  if (guard.broken()) return nullptr;
  return slot.engine;
}

std::string host_name_in(HostNameSlot& slot) {
  auto guard = slot.lock.lock();
  if (guard.broken()) return {};
  return slot.name;
}

}  // namespace varnik::instance
