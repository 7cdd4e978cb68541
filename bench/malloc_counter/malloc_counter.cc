// Counts heap allocations of a whole process when preloaded (LD_PRELOAD);
// python_bench.py reads the count through ctypes. Every allocating entry
// point of the C library is wrapped; operator new of libstdc++ calls malloc,
// so it is counted too. The real work is done by glibc's __libc_* functions,
// which need no dlsym and so no bootstrap allocator.
#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace {

std::uint64_t allocations = 0;

inline void count() { __atomic_fetch_add(&allocations, 1, __ATOMIC_RELAXED); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::uint64_t stelkor_allocation_count() {
  return __atomic_load_n(&allocations, __ATOMIC_RELAXED);
}

__attribute__((visibility("default"))) void* malloc(std::size_t size) {
  count();
  return __libc_malloc(size);
}

__attribute__((visibility("default"))) void* calloc(std::size_t count_, std::size_t size) {
  count();
  return __libc_calloc(count_, size);
}

// A realloc that only frees (size 0) or only allocates (null pointer) is
// counted too: callers cannot tell it from an allocation that moved.
__attribute__((visibility("default"))) void* realloc(void* pointer, std::size_t size) {
  count();
  return __libc_realloc(pointer, size);
}

__attribute__((visibility("default"))) void* memalign(std::size_t alignment, std::size_t size) {
  count();
  return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) void* aligned_alloc(std::size_t alignment, std::size_t size) {
  count();
  return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  count();
  // glibc refuses an alignment that is not a power of two times sizeof(void*).
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* pointer = __libc_memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}

__attribute__((visibility("default"))) void* valloc(std::size_t size) {
  count();
  return __libc_valloc(size);
}

__attribute__((visibility("default"))) void* pvalloc(std::size_t size) {
  count();
  return __libc_pvalloc(size);
}

}  // extern "C"
