#include "support/realtime_probe.hpp"

#include <dlfcn.h>
#include <pthread.h>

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

thread_local bool t_watching = false;
thread_local RealtimeCounts t_counts;

#ifdef VARNIK_SANITIZER_ALLOCATOR
extern "C" void __sanitizer_print_stack_trace();
#endif

// VARNIK_PROBE_TRACE=1 prints where each counted allocation came from (sanitizer builds).
const bool kTrace = std::getenv("VARNIK_PROBE_TRACE") != nullptr;

void note_allocation(std::size_t bytes) noexcept {
  if (!t_watching) return;
  ++t_counts.allocations;
  t_counts.bytes += bytes;
#ifdef VARNIK_SANITIZER_ALLOCATOR
  if (kTrace) {
    t_watching = false;
    __sanitizer_print_stack_trace();
    t_watching = true;
  }
#endif
}

void note_free(const volatile void* p) noexcept {
  if (t_watching && p != nullptr) ++t_counts.frees;
}

}  // namespace

void start_realtime_probe() noexcept {
  t_counts = {};
  t_watching = true;
}

RealtimeCounts stop_realtime_probe() noexcept {
  t_watching = false;
  return t_counts;
}

}  // namespace varnik::test

// Mutex locks: std::mutex and every other pthread mutex end here.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
  using LockFn = int (*)(pthread_mutex_t*);
  static const auto real = reinterpret_cast<LockFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  if (varnik::test::t_watching) ++varnik::test::t_counts.locks;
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
  if (varnik::test::t_watching) ++varnik::test::t_counts.unmaps;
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
