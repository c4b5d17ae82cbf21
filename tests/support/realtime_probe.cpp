#include "support/realtime_probe.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <pthread.h>

#include <atomic>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VARNIK_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VARNIK_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace varnik::test {
namespace {

#if defined(_WIN32)
// MinGW keeps thread_local variables in memory it allocates on first use, under a lock: the hooks
// cannot touch them. The probed thread is named by its id instead, and only it counts.
std::atomic<unsigned long> g_watched_thread{0};
RealtimeCounts g_counts;
bool watching() noexcept {
  return g_watched_thread.load(std::memory_order_relaxed) == ::GetCurrentThreadId();
}
RealtimeCounts& counts() noexcept {
  return g_counts;
}
void set_watching(bool on) noexcept {
  g_watched_thread.store(on ? ::GetCurrentThreadId() : 0, std::memory_order_relaxed);
}
#else
thread_local bool t_watching = false;
thread_local RealtimeCounts t_counts;
bool watching() noexcept {
  return t_watching;
}
RealtimeCounts& counts() noexcept {
  return t_counts;
}
void set_watching(bool on) noexcept {
  t_watching = on;
}
#endif

#ifdef VARNIK_SANITIZER_ALLOCATOR
extern "C" void __sanitizer_print_stack_trace();
#endif

// VARNIK_PROBE_TRACE=1 prints where each counted allocation came from (sanitizer builds).
const bool kTrace = std::getenv("VARNIK_PROBE_TRACE") != nullptr;

void note_allocation(std::size_t bytes) noexcept {
  if (!watching()) return;
  ++counts().allocations;
  counts().bytes += bytes;
#ifdef VARNIK_SANITIZER_ALLOCATOR
  if (kTrace) {
    set_watching(false);
    __sanitizer_print_stack_trace();
    set_watching(true);
  }
#endif
}

void note_free(const volatile void* p) noexcept {
  if (watching() && p != nullptr) ++counts().frees;
}

}  // namespace

void start_realtime_probe() noexcept {
  counts() = {};
  set_watching(true);
}

RealtimeCounts stop_realtime_probe() noexcept {
  set_watching(false);
  return counts();
}

}  // namespace varnik::test

#if defined(_WIN32)
// Windows (MinGW, everything linked statically): the program is linked with --wrap for these, so
// every call to them, the C++ runtime's included, comes here first. Memory given back to the system
// is not seen.
extern "C" {
int __real_pthread_mutex_lock(pthread_mutex_t*);
void* __real_malloc(std::size_t);
void* __real_calloc(std::size_t, std::size_t);
void* __real_realloc(void*, std::size_t);
void __real_free(void*);

int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (varnik::test::watching()) ++varnik::test::counts().locks;
  return __real_pthread_mutex_lock(mutex);
}
void* __wrap_malloc(std::size_t n) {
  varnik::test::note_allocation(n);
  return __real_malloc(n);
}
void* __wrap_calloc(std::size_t n, std::size_t size) {
  varnik::test::note_allocation(n * size);
  return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, std::size_t n) {
  varnik::test::note_allocation(n);
  return __real_realloc(p, n);
}
void __wrap_free(void* p) {
  varnik::test::note_free(p);
  __real_free(p);
}
}
#else
// Mutex locks: std::mutex and every other pthread mutex end here.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using LockFn = int (*)(pthread_mutex_t*);
  static const auto real = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (varnik::test::watching()) ++varnik::test::counts().locks;
  return real(mutex);
}

// Returning memory to the system: a large free, or a mapping given back. The real function is
// looked up at load time, since the lookup itself allocates and frees.
namespace {
using UnmapFn = int (*)(void*, std::size_t);
UnmapFn real_munmap() noexcept {
  static const auto real = reinterpret_cast<UnmapFn>(dlsym(RTLD_NEXT, "munmap"));
  return real;
}
[[maybe_unused]] const UnmapFn kUnmapResolved = real_munmap();
}  // namespace

extern "C" int munmap(void* address, std::size_t length) {
  if (varnik::test::watching()) ++varnik::test::counts().unmaps;
  return real_munmap()(address, length);
}

#ifdef VARNIK_SANITIZER_ALLOCATOR
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
namespace {
void on_malloc(const volatile void*, std::size_t bytes) {
  varnik::test::note_allocation(bytes);
}
void on_free(const volatile void* p) {
  varnik::test::note_free(p);
}
// Non-zero when installed; the sanitizer takes both hooks or neither.
const int kHooksInstalled = __sanitizer_install_malloc_and_free_hooks(&on_malloc, &on_free);
}  // namespace
#else
// Plain builds: every C and C++ allocation goes through malloc, calloc, realloc or an aligned form.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void free(void* p) {
  varnik::test::note_free(p);
  __libc_free(p);
}
void* malloc(std::size_t n) {
  varnik::test::note_allocation(n);
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
  varnik::test::note_allocation(n * size);
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
  varnik::test::note_allocation(n);
  return __libc_realloc(p, n);
}
void* memalign(std::size_t alignment, std::size_t n) {
  varnik::test::note_allocation(n);
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
  varnik::test::note_allocation(n);
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  varnik::test::note_allocation(n);
  *out = __libc_memalign(alignment, n);
  return *out ? 0 : 12;  // ENOMEM
}
}
#endif
#endif  // _WIN32
