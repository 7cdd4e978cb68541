// Heap allocations made by this thread, counted by the benchmark binary's
// own global operator new.
#pragma once

#include <cstdint>

namespace quaven::ziwei::bench {

std::uint64_t allocations_so_far() noexcept;

}  // namespace quaven::ziwei::bench
