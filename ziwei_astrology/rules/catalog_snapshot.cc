/*
 * Builds newline-joined variant keys, recognises stem keys through the engine's stem lookup, and
 * numbers catalog loads from one process-wide atomic counter.
 */
#include "ziwei_astrology/rules/catalog_snapshot.h"

#include "ziwei_astrology/engine/chart_facts.h"

namespace quaven::ziwei {

std::string make_variant_key(std::string_view key, std::string_view option) {
  std::string variant;
  variant.reserve(key.size() + 1 + option.size());
  variant.append(key).append(1, '\n').append(option);
  return variant;
}

bool is_stem_key(std::string_view key) noexcept { return stem_from_name(key) >= 0; }

namespace detail {

std::atomic<std::uint64_t> catalog_generation_counter{1};

// fetch_add returns the value before the add, so the first caller gets 1.
std::uint64_t next_catalog_generation() noexcept {
  // Only uniqueness matters, not ordering against other memory.
  return catalog_generation_counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace detail
}  // namespace quaven::ziwei
