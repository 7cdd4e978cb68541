// One loaded star catalog: its stars and every variant of every rule, each
// filed under an option name, with the catalog's default options. Built
// once by a loader or a merge, then shared read-only.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ziwei_astrology/engine/compiled_tables.h"
#include "ziwei_astrology/engine/placement_table.h"
#include "ziwei_astrology/engine/star_registry.h"
#include "ziwei_astrology/rules/selection.h"

namespace quaven::ziwei {

// "<star or stem key>\n<option>". Star and stem keys hold no line feed,
// so the option is the text after the first one.
std::string make_variant_key(std::string_view key, std::string_view option);

// One of the ten stem keys "jia" .. "gui"; exact, case-sensitive.
bool is_stem_key(std::string_view key) noexcept;

namespace detail {

struct ZiweiCatalogSnapshot {
  ZiweiCatalogSnapshot() = default;
  // Deep copy, generation included: a merge starts from its base this way.
  ZiweiCatalogSnapshot(const ZiweiCatalogSnapshot&) = default;
  ZiweiCatalogSnapshot& operator=(const ZiweiCatalogSnapshot&) = delete;

  std::string profile_path;  // as the catalog received it; the file part of compile errors
  std::uint64_t generation = 0;
  StarRegistry star_registry;  // natal stars, then flow stars, then module stars
  std::uint64_t natal_star_count = 0;
  ZiweiSelection defaults;
  std::unordered_map<std::string, PlacementTable> placement_variants;  // variant key
  std::unordered_map<std::string, BrightnessRow> brightness_variants;  // variant key
  std::unordered_map<std::string, SihuaStars> sihua_variants;          // variant key of a stem
  std::unordered_map<std::string, MasterTable> master_variants;        // option name alone
  std::set<std::string> module_star_keys;                              // empty in a loaded snapshot
};

// Numbers every catalog load that gets past its required files; starts at 1,
// never reset.
extern std::atomic<std::uint64_t> catalog_generation_counter;

// Takes the next generation number.
std::uint64_t next_catalog_generation() noexcept;

}  // namespace detail
}  // namespace quaven::ziwei
