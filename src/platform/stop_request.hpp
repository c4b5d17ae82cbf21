#pragma once
// A request to stop the whole program from outside (Ctrl-C in a terminal, or the system asking the
// program to end), for command-line tools that want to finish their work cleanly instead of dying.

namespace varnik::platform {

// From now on such requests set a flag instead of ending the program. Set-up thread; does not
// allocate.
void catch_stop_requests() noexcept;

// Whether a stop was requested since `catch_stop_requests`. Any thread; does not allocate or block.
bool stop_requested() noexcept;

}  // namespace varnik::platform
