// Replaces the global operator new of the benchmark binary to count every
// allocation per thread; the array and nothrow forms end here by the
// standard library's defaults. The aligned forms don't (libstdc++ sends them
// to aligned_alloc), and the engine makes none.
#include "bench/allocation_counter.h"

#include <cstdlib>
#include <new>

namespace quaven::ziwei::bench {
namespace {

thread_local std::uint64_t allocations = 0;

}  // namespace

std::uint64_t allocations_so_far() noexcept { return allocations; }

}  // namespace quaven::ziwei::bench

void* operator new(std::size_t size) {
  ++quaven::ziwei::bench::allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
