#pragma once
// The options the editor creates its WebView2 environment with: the browser's extra arguments and
// the runtime version the build's headers were made for. Its own implementation of the options
// interface, since the header that brings one needs a library this compiler does not have.

#include <windows.h>

#include <WebView2.h>

#include "editor/win32/com_callback.hpp"

namespace varnik::editor::win32 {

// The browser arguments every editor's environment gets: parked pages keep their timers,
// rendering and connections at full rate.
inline constexpr wchar_t kBrowserArguments[] =
    L"--disable-web-security --disable-background-timer-throttling --disable-backgrounding-occluded-windows "
    L"--disable-renderer-backgrounding";

// New options with the arguments above, held once by the returned reference. Editor thread;
// allocates.
ComRef<ICoreWebView2EnvironmentOptions> make_environment_options();

}  // namespace varnik::editor::win32
