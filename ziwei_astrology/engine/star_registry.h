// Every star a catalog knows, in registration order. A star's position in
// the list is its StarId; the registry also maps each key back to its id.
// Filled while a catalog snapshot is built, read-only once published.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace quaven::ziwei {

// Index into a StarRegistry. kNoStar marks "no star" wherever an id is stored,
// so a registry holds at most 65535 stars (ids 0..65534).
using StarId = std::uint16_t;
constexpr StarId kNoStar = 0xFFFF;
constexpr std::uint64_t kMaxRegistryStars = 65535;

// Category byte as the loaders produce it; the registry stores any value.
using StarCategory = std::uint8_t;
constexpr StarCategory kCategoryMajor = 0;
constexpr StarCategory kCategoryLucky = 1;
constexpr StarCategory kCategoryMinor = 2;
constexpr StarCategory kCategoryBad = 3;
constexpr StarCategory kCategoryCycle = 4;  // the twelve-star cycles
constexpr StarCategory kCategoryOther = 5;

struct StarEntry {
  std::string key;
  StarCategory category = 0;
  bool is_natal = true;  // false for a flow star
};

class StarRegistry {
 public:
  StarRegistry();

  // Appends a star and returns its id (the number of stars before the call).
  // Throws std::invalid_argument "star key must not be empty", "star key
  // must not contain a line feed" or "duplicate star key: <key>",
  // std::overflow_error "star registry exceeds the StarId range"; on any
  // throw (out of memory included) the registry is unchanged.
  StarId add_star(const std::string& key, StarCategory category, bool is_natal);

  // True with the id stored through `out` when `key` is registered; false
  // when it is not or when `out` is null.
  bool find_star_id(const std::string& key, StarId* out) const noexcept;

  // Both throw std::out_of_range "vector" for an id not below size().
  const StarEntry& entry_at(StarId id) const;
  void set_category(StarId id, StarCategory category);

  std::uint64_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  const std::vector<StarEntry>& entries() const noexcept { return entries_; }

  // Hash of every entry (category, scope, key bytes, in id order). Only
  // compared within one process, never persisted.
  std::uint64_t fingerprint() const noexcept;

 private:
  std::vector<StarEntry> entries_;
  std::unordered_map<std::string, StarId> index_;  // exactly the keys of entries_
};

// The value fingerprint() gives an empty registry.
constexpr std::uint64_t kRegistryFingerprintStart = 0x5a17e1c0de57a25ULL;

}  // namespace quaven::ziwei
