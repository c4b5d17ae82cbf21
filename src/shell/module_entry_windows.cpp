// The module's entry points as a Windows VST3 host looks them up; exported through
// module_exports.def, so that nothing else leaves the DLL.

#include "akis/ag/discovery.hpp"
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
// Discovery threads of released instances may still be in a name lookup: the module's code must
// outlive them.
bool ExitDll() {
  varnik::akis::ag::join_lingering_threads();
  return true;
}
}
