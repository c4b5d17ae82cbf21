#pragma once
// The one web context of the helper process, shared by every page it shows.

#include <webkit2/webkit2.h>

namespace varnik::editor::helper {

// The name of the scheme the built-in page is served under.
inline constexpr char kPageScheme[] = "varnik";

// The context, made at the first call and kept for the process: its website data (local storage,
// caches) lives in the diagnostic log's folder, which every instance shares, and the `varnik`
// scheme is answered from the built-in page, as a secure scheme open to CORS. Main thread;
// allocates at the first call; owned by this module (do not unref).
WebKitWebContext* shared_web_context();

}  // namespace varnik::editor::helper
