// Hand-made compiled tables for tests: a few stars, their placements,
// brightness, transformations and masters, with the registry they belong to.
//
//   testing::TableBuilder b;
//   StarId ziwei = b.add_natal_star_at("ziwei", 2);                 // always in yin
//   StarId lucun = b.add_natal_star("lucun", {input_source::kLunarYearStem},
//                                   {2, 3, 5, 6, 5, 6, 8, 9, 11, 0}); // cell per stem
//   StarId yang = b.add_natal_star("qingyang", {input_source::kLunarYearStem},
//                                  [](const std::vector<std::uint8_t>& v) { return (v[0] + 3) % 12; });
//   StarId liu = b.add_flow_star_at("liu_lu", 5);
//   b.set_brightness(ziwei, {6, 5, 4, 3, 2, 1, 0, -1, -1, -1, -1, -1});
//   b.set_sihua(0, {lucun, yang, ziwei, lucun});
//   ZiweiCompiledTables tables = b.finish();   // validates; fingerprint stamped
//   const StarRegistry& registry = b.registry();
//
// Stars get ids in the order they are added, natal and flow stars may be
// mixed; each list of the tables is kept in StarId order. Defaults that
// finish() fills in: brightness -1 everywhere; every stem whose
// transformations were not set names the first natal star in all four slots;
// no masters (has_masters 0, sources 0 and 1, every id 0xFFFF). Misuse (a
// cell count that doesn't match the axes, a cell above 11 from a rule, an
// unknown star) throws std::logic_error. To build a broken table, change the
// finished tables and call stamp_fingerprint so only the intended rule fails.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ziwei_astrology/engine/compiled_tables.h"
#include "ziwei_astrology/engine/placement_table.h"
#include "ziwei_astrology/engine/star_registry.h"

namespace quaven::ziwei::testing {

// Given the value of each axis in axis order, the branch of the star.
using PlacementRule = std::function<std::uint8_t(const std::vector<std::uint8_t>& values)>;

// A well-formed table: row-major strides (last axis fastest) computed from
// the radices. `positions` must hold the product of the radices.
PlacementTable make_placement_table(StarId star, std::vector<RuleInputSource> inputs,
                                    std::vector<std::uint8_t> positions);

// The same with every cell computed by `rule`, enumerated in cell order.
PlacementTable make_placement_table(StarId star, std::vector<RuleInputSource> inputs, const PlacementRule& rule);

// Sets `tables.fingerprint` for `registry`.
void stamp_fingerprint(ZiweiCompiledTables& tables, const StarRegistry& registry);

class TableBuilder {
 public:
  StarId add_natal_star(const std::string& key, std::vector<RuleInputSource> inputs,
                        std::vector<std::uint8_t> positions, StarCategory category = kCategoryMajor);
  StarId add_natal_star(const std::string& key, std::vector<RuleInputSource> inputs, const PlacementRule& rule,
                        StarCategory category = kCategoryMajor);
  // A star without axes, always in `branch`.
  StarId add_natal_star_at(const std::string& key, std::uint8_t branch, StarCategory category = kCategoryMajor);

  // Flow tables may only use the codes a flow layer supplies.
  StarId add_flow_star(const std::string& key, std::vector<RuleInputSource> inputs,
                       std::vector<std::uint8_t> positions, StarCategory category = kCategoryOther);
  StarId add_flow_star(const std::string& key, std::vector<RuleInputSource> inputs, const PlacementRule& rule,
                       StarCategory category = kCategoryOther);
  StarId add_flow_star_at(const std::string& key, std::uint8_t branch, StarCategory category = kCategoryOther);

  TableBuilder& set_brightness(StarId star, const BrightnessRow& row);
  TableBuilder& set_sihua(std::uint8_t stem, const SihuaStars& stars);
  TableBuilder& set_sihua_all(const SihuaStars& stars);  // every stem
  TableBuilder& set_masters(const std::array<StarId, 12>& life, const std::array<StarId, 12>& body,
                            MasterSource life_source = kMasterByLifeBranch,
                            MasterSource body_source = kMasterByBoundaryYearBranch);

  const StarRegistry& registry() const { return registry_; }
  StarId id_of(const std::string& key) const;  // throws std::logic_error for an unknown key

  // The tables for the stars so far, fingerprinted for registry(); throws
  // std::logic_error when they don't validate. May be called again after
  // more stars are added.
  ZiweiCompiledTables finish() const;

 private:
  StarId add_star(const std::string& key, bool natal, StarCategory category, PlacementTable table);
  void check_star(StarId star) const;

  StarRegistry registry_;
  std::vector<PlacementTable> tables_;  // by StarId
  std::vector<BrightnessRow> brightness_;
  std::array<SihuaStars, 10> sihua_{};
  std::array<bool, 10> sihua_set_{};
  MasterTable masters_ = no_masters();

  static MasterTable no_masters();
};

}  // namespace quaven::ziwei::testing
