/*
 * Builds compiled tables in memory, with no files. Each star group yields numbered stars,
 * registered in turn, each with a placement table over the group's inputs and a brightness row.
 * The transformations and masters are then drawn from the first fourteen natal stars, the
 * fingerprint is computed over the finished tables, and the whole is validated, with a throw if it
 * fails. synthetic_birth and synthetic_target give fixed facts for one birth and for a target 41
 * years later.
 */
#include "bench/synthetic_catalog.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "ziwei_astrology/engine/placement_table.h"

namespace quaven::ziwei::bench {

namespace {

namespace in = input_source;

// Each group adds count stars named prefix_0 up to prefix_{count-1}. natal chooses between the
// natal and the flow placement list, and inputs are the axes of every star's table, outermost
// first.
struct StarGroup {
  const char* prefix;
  int count;
  bool natal;
  StarCategory category;
  std::vector<RuleInputSource> inputs;
};

// The groups of a traditional catalog by the inputs their rules read.
const std::vector<StarGroup>& star_groups() {
  // Order matters: the first two groups give exactly the fourteen majors that sihua and masters
  // index as natal_ids[0..13]. The counts add up to 120 natal and 30 flow stars, 150 in all.
  static const std::vector<StarGroup> groups = {
      {"ziwei_series", 6, true, kCategoryMajor, {in::kZiwei}},
      {"tianfu_series", 8, true, kCategoryMajor, {in::kTianfu}},
      {"by_year_stem", 8, true, kCategoryLucky, {in::kLunarYearStem}},
      {"by_month", 8, true, kCategoryMinor, {in::kLunarMonthIndex}},
      {"by_hour", 6, true, kCategoryMinor, {in::kLunarHourBranch}},
      {"fire_bell", 2, true, kCategoryBad, {in::kLunarYearBranch, in::kLunarHourBranch}},
      {"by_year_branch", 18, true, kCategoryMinor, {in::kLunarYearBranch}},
      {"month_day", 2, true, kCategoryMinor, {in::kLunarMonthIndex, in::kLunarDayIndex}},
      {"hour_day", 2, true, kCategoryMinor, {in::kLunarHourBranch, in::kLunarDayIndex}},
      {"life_year", 1, true, kCategoryMinor, {in::kLife, in::kLunarYearBranch}},
      {"body_year", 1, true, kCategoryMinor, {in::kBody, in::kLunarYearBranch}},
      {"zheng_kong", 1, true, kCategoryBad, {in::kLunarZhengKong}},
      {"fu_kong", 1, true, kCategoryBad, {in::kLunarFuKong}},
      {"jie_kong", 1, true, kCategoryBad, {in::kLunarYearStem}},
      {"by_life", 2, true, kCategoryMinor, {in::kLife}},
      {"changsheng", 12, true, kCategoryCycle, {in::kBureau, in::kGender, in::kLunarYearStem}},
      {"boshi", 12, true, kCategoryCycle, {in::kLunarYearStem, in::kGender}},
      {"suijian", 12, true, kCategoryCycle, {in::kLunarYearBranch}},
      {"jiangqian", 12, true, kCategoryCycle, {in::kLunarYearBranch}},
      {"solar_month", 2, true, kCategoryOther, {in::kSolarMonthIndex}},
      {"solar_day", 1, true, kCategoryOther, {in::kSolarDayIndex}},
      {"lunar_day", 2, true, kCategoryOther, {in::kLunarDayIndex}},
      {"flow_by_stem", 8, false, kCategoryOther, {in::kSolarYearStem}},
      {"flow_by_branch", 8, false, kCategoryOther, {in::kSolarYearBranch}},
      {"flow_suijian", 12, false, kCategoryCycle, {in::kLunarYearBranch}},
      {"flow_life", 2, false, kCategoryOther, {in::kLife, in::kLunarYearBranch}},
  };
  return groups;
}

// Strides are row-major, with the last input at stride 1. For radixes r0, r1 and r2, the strides
// are r1*r2, r2 and 1, and the table has r0*r1*r2 cells.
PlacementTable make_table(StarId star, const std::vector<RuleInputSource>& inputs) {
  PlacementTable table;
  table.star = star;
  table.inputs = inputs;
  table.strides.resize(inputs.size());
  std::uint64_t cells = 1;
  // The i-- > 0 test walks from the last input to the first and stops after index 0, so the
  // unsigned index never wraps.
  for (std::size_t i = inputs.size(); i-- > 0;) {
    table.strides[i] = cells;
    cells *= input_source_radix(inputs[i]);
  }
  table.positions.resize(cells);
  for (std::uint64_t c = 0; c < cells; ++c) {
    // Always 0..11 and varying with both star and cell; for star 0 at cell 13, (91 + 0 + 1) % 12 =
    // 8.
    table.positions[c] = static_cast<std::uint8_t>((c * 7 + star * 5 + c / 12) % 12);
  }
  return table;
}

}  // namespace

SyntheticCatalog make_synthetic_catalog() {
  SyntheticCatalog catalog;
  ZiweiCompiledTables& t = catalog.tables;
  std::vector<StarId> natal_ids;
  for (const StarGroup& group : star_groups()) {
    for (int i = 0; i < group.count; ++i) {
      const std::string key = std::string(group.prefix) + "_" + std::to_string(i);
      const StarId id = catalog.registry.add_star(key, group.category, group.natal);
      // is_natal, the placement lists and brightness get one entry per star, pushed in the same
      // order the stars are added.
      t.is_natal.push_back(group.natal ? 1 : 0);
      (group.natal ? t.placements.natal : t.placements.flow).push_back(make_table(id, group.inputs));
      BrightnessRow row;
      for (int b = 0; b < 12; ++b) {
        // Only majors get values, (id + b) % 7 in 0..6; every other star gets kNoBrightness in all
        // twelve branches.
        row[b] = group.category == kCategoryMajor ? static_cast<std::int8_t>((id + b) % 7) : kNoBrightness;
      }
      t.brightness.push_back(row);
      if (group.natal) natal_ids.push_back(id);
    }
  }
  t.table_version = kCompiledTablesVersion;
  // Both counts are set only after every group is added, so they cover all 150 stars and the 120
  // natal tables.
  t.star_count = catalog.registry.size();
  t.natal_count = t.placements.natal.size();
  // Four distinct majors per stem, as the real transformations are.
  for (int stem = 0; stem < 10; ++stem) {
    // Offsets 0, 4, 8 and 12 stay distinct mod 14, so each stem names four different majors; stem
    // 9 gives indices 13, 3, 7 and 11.
    for (int k = 0; k < 4; ++k) t.sihua[stem][k] = natal_ids[(stem * 3 + k * 4) % 14];
  }
  t.masters.has_masters = 1;
  t.masters.life_source = kMasterByLifeBranch;
  t.masters.body_source = kMasterByBoundaryYearBranch;
  for (int b = 0; b < 12; ++b) {
    // Life takes twelve of the fourteen majors, and body the same list shifted by five, so branch
    // 11 gives natal_ids[2].
    t.masters.life[b] = natal_ids[b % 14];
    t.masters.body[b] = natal_ids[(b + 5) % 14];
  }
  // This must come last, after every other field is set, since the fingerprint combines these
  // tables with the registry's own fingerprint.
  t.fingerprint = compiled_tables_fingerprint(t, catalog.registry.fingerprint());
  if (!validate_compiled_tables(t, t.star_count)) throw std::logic_error("synthetic catalog does not validate");
  return catalog;
}

ChartFacts synthetic_birth() {
  ChartFacts f;
  f.gender = 1;
  f.lunar.lunar_year = 1990;
  f.lunar.lunar_month = 5;
  f.lunar.lunar_day = 17;
  // geng wu year, ren wu month, ding wei day, jia chen hour.
  f.solar_pillars = {Pillar{6, 6}, Pillar{8, 6}, Pillar{3, 7}, Pillar{0, 4}};
  // Lunar pillars are copied from the solar ones, so both sets of inputs read the same stems and
  // branches.
  f.lunar_pillars = f.solar_pillars;
  f.effective_lunar_year = 1990;
  f.effective_lunar_month = 5;
  f.solar_day_from_previous_jie = 12;
  return f;
}

ChartFacts synthetic_target() {
  ChartFacts f;
  f.gender = 1;
  f.lunar.lunar_year = 2031;
  f.lunar.lunar_month = 3;
  f.lunar.lunar_day = 9;
  // xin hai year, ren chen month, ji you day, jia zi hour.
  f.solar_pillars = {Pillar{7, 11}, Pillar{8, 4}, Pillar{5, 9}, Pillar{0, 0}};
  f.lunar_pillars = f.solar_pillars;
  f.effective_lunar_year = 2031;
  f.effective_lunar_month = 3;
  f.solar_day_from_previous_jie = 20;
  return f;
}

}  // namespace quaven::ziwei::bench
