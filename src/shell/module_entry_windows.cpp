// The module's entry points as a Windows VST3 host looks them up; exported through
// module_exports.def, so that nothing else leaves the DLL.

#include "pluginterfaces/base/ipluginbase.h"
#include "shell/varnik_vst.hpp"
#include "vst/plugin_factory.hpp"

extern "C" {

Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() {
  return varnik::vst::make_factory(varnik::shell::varnik_class_description());
}

bool InitDll() {
  return true;
}
bool ExitDll() {
  return true;
}
}
