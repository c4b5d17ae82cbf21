#pragma once
// The name the host gives itself, as the plug-in keeps it.

#include <cstddef>
#include <string>
#include <string_view>

#include "pluginterfaces/base/funknown.h"

namespace varnik::vst {

// No host name we keep is longer.
inline constexpr std::size_t kMaxHostNameBytes = 64;

// The name the host application of `context` tells (its IHostApplication), cleaned as
// clean_host_name does; empty when the context is null, has none or tells none. Set-up thread;
// allocates.
std::string host_name_of(Steinberg::FUnknown* context);

// `utf8` without control characters (C0, DEL, C1), cut at a whole character to at most
// kMaxHostNameBytes. Any thread; allocates.
std::string clean_host_name(std::string_view utf8);

}  // namespace varnik::vst
