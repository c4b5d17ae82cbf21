#pragma once
// Named threads.

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace varnik::platform {

// Starts `body` on a new thread that carries `name` (the operating system may shorten it: Linux
// keeps the first 15 bytes). Set-up threads only; allocates.
std::thread start_named_thread(std::string name, std::function<void()> body);

// Names the calling thread. Any thread; does not allocate.
void set_current_thread_name(std::string_view name) noexcept;

// The calling thread's name as the operating system keeps it. Any thread; allocates.
std::string current_thread_name();

}  // namespace varnik::platform
