// The module's entry points as a Linux VST3 host looks them up.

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
SMTG_EXPORT_SYMBOL bool ModuleExit() {
  return true;
}
}
