#pragma once
// A VST3 factory (all three versions) with one class, built from constants.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "vst/plugin.hpp"

namespace Steinberg {
class IPluginFactory;
}

namespace varnik::vst {

struct ClassDescription {
  std::array<std::uint8_t, 16> declared_id{};  // as declared; turned into the host's byte order
  std::string factory_vendor, factory_url, factory_email;
  std::string name, category, vendor, version, sdk_version, sub_categories;
  std::string plugin_version;  // written into the saved state
  std::unique_ptr<Plugin> (*create)() = nullptr;
};

// A new factory object (reference count 1) for `description`, which must outlive it. Any thread;
// allocates.
Steinberg::IPluginFactory* make_factory(const ClassDescription& description);

}  // namespace varnik::vst
