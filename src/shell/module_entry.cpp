// The module's entry points as a Linux VST3 host looks them up.

#include "akis/ag/discovery.hpp"
#include "pluginterfaces/base/ipluginbase.h"
#include "shell/varnik_vst.hpp"
#include "vst/plugin_factory.hpp"

extern "C" {

SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory() {
  return varnik::vst::make_factory(varnik::shell::varnik_class_description());
}

SMTG_EXPORT_SYMBOL bool ModuleEntry(void*) {
  return true;
}
// Discovery threads of released instances may still be in a name lookup: the module's code must
// outlive them.
SMTG_EXPORT_SYMBOL bool ModuleExit() {
  varnik::akis::ag::join_lingering_threads();
  return true;
}
}
