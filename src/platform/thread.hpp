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

// Asks the system to run the calling thread at a real-time priority, as hosts run their audio
// threads. False when the system refuses (no permission); the thread then keeps its priority. Any
// thread; does not allocate.
bool raise_to_realtime_priority() noexcept;

// The calling thread's name as the operating system keeps it. Any thread; allocates.
std::string current_thread_name();

}  // namespace varnik::platform
