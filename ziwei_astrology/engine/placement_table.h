// Rule input sources and placement tables. A star is placed by reading one
// cell of a dense table whose axes are chart inputs; rules are never run at
// chart time. Nothing here throws or allocates.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ziwei_astrology/engine/anchors.h"
#include "ziwei_astrology/engine/chart_facts.h"
#include "ziwei_astrology/engine/star_registry.h"

namespace quaven::ziwei {

// A chart input, 0..29. Its values are 0..radix - 1.
using RuleInputSource = std::uint8_t;
constexpr std::size_t kRuleInputSourceCount = 30;

namespace input_source {
constexpr RuleInputSource kSolarYearStem = 0;
constexpr RuleInputSource kSolarYearBranch = 1;
constexpr RuleInputSource kSolarMonthStem = 2;
constexpr RuleInputSource kSolarMonthBranch = 3;
constexpr RuleInputSource kSolarDayStem = 4;
constexpr RuleInputSource kSolarDayBranch = 5;
constexpr RuleInputSource kSolarHourStem = 6;
constexpr RuleInputSource kSolarHourBranch = 7;
constexpr RuleInputSource kLunarYearStem = 8;
constexpr RuleInputSource kLunarYearBranch = 9;
constexpr RuleInputSource kLunarMonthStem = 10;
constexpr RuleInputSource kLunarMonthBranch = 11;
constexpr RuleInputSource kLunarDayStem = 12;
constexpr RuleInputSource kLunarDayBranch = 13;
constexpr RuleInputSource kLunarHourStem = 14;
constexpr RuleInputSource kLunarHourBranch = 15;
constexpr RuleInputSource kBureau = 16;
constexpr RuleInputSource kZiwei = 17;
constexpr RuleInputSource kTianfu = 18;
constexpr RuleInputSource kLife = 19;
constexpr RuleInputSource kBody = 20;
constexpr RuleInputSource kSolarZhengKong = 21;
constexpr RuleInputSource kSolarFuKong = 22;
constexpr RuleInputSource kLunarZhengKong = 23;
constexpr RuleInputSource kLunarFuKong = 24;
constexpr RuleInputSource kSolarMonthIndex = 25;
constexpr RuleInputSource kLunarMonthIndex = 26;
constexpr RuleInputSource kLunarDayIndex = 27;
constexpr RuleInputSource kSolarDayIndex = 28;
constexpr RuleInputSource kGender = 29;
}  // namespace input_source

struct InputSourceInfo {
  std::string_view name;  // as rule files spell it
  std::uint8_t radix;
};

// The one name/radix table, by code. Rule loaders map names through
// input_source_from_name rather than keeping tables of their own.
constexpr std::array<InputSourceInfo, kRuleInputSourceCount> kInputSources = {{
    {"solar.year_stem", 10},    {"solar.year_branch", 12},  {"solar.month_stem", 10},
    {"solar.month_branch", 12}, {"solar.day_stem", 10},     {"solar.day_branch", 12},
    {"solar.hour_stem", 10},    {"solar.hour_branch", 12},  {"lunar.year_stem", 10},
    {"lunar.year_branch", 12},  {"lunar.month_stem", 10},   {"lunar.month_branch", 12},
    {"lunar.day_stem", 10},     {"lunar.day_branch", 12},   {"lunar.hour_stem", 10},
    {"lunar.hour_branch", 12},  {"anchor.bureau", 5},       {"anchor.ziwei", 12},
    {"anchor.tianfu", 12},      {"anchor.life", 12},        {"anchor.body", 12},
    {"solar.zheng_kong", 12},   {"solar.fu_kong", 12},      {"lunar.zheng_kong", 12},
    {"lunar.fu_kong", 12},      {"solar.month_index", 12},  {"lunar.month_index", 12},
    {"lunar.day_index", 30},    {"solar.day_index", 33},    {"birth.gender", 2},
}};

// 0 for a code above 29.
constexpr std::uint64_t input_source_radix(RuleInputSource code) noexcept {
  return code < kRuleInputSourceCount ? kInputSources[code].radix : 0;
}

// Empty for a code above 29.
constexpr std::string_view input_source_name(RuleInputSource code) noexcept {
  return code < kRuleInputSourceCount ? kInputSources[code].name : std::string_view();
}

// Exact, case-sensitive match of one of the thirty names; false (and `out`
// untouched) otherwise or when `out` is null.
bool input_source_from_name(std::string_view name, RuleInputSource* out) noexcept;

// True for the codes a flow layer can supply: the year pillar codes (read as
// the layer's pillar), the natal anchors, the body branch and the gender.
constexpr bool input_source_available_in_flow(RuleInputSource code) noexcept {
  switch (code) {
    case 0: case 1: case 8: case 9: case 16: case 17: case 18: case 19: case 20: case 29:
      return true;
    default:
      return false;
  }
}

// One star's placement: the cell at offset sum(value_i * strides_i) of
// `positions` is the branch of its palace. Well formed when `strides` matches
// `inputs` in length, strides are row-major with the last axis fastest, and
// `positions` holds the product of the radices, each cell at most 11.
struct PlacementTable {
  StarId star = kNoStar;  // kNoStar until a module table is given its star
  std::vector<RuleInputSource> inputs;
  std::vector<std::uint64_t> strides;
  std::vector<std::uint8_t> positions;
};

// The natal value of one input: pillars come from the pillars held in the
// anchors (not the facts' own); the month and day indexes from the facts.
// False (out untouched) when this chart has no valid value for the input.
bool resolve_natal_input(RuleInputSource code, const ChartFacts& facts, const ZiweiAnchors& anchors,
                         std::uint8_t body_branch, std::uint8_t* out) noexcept;

// The cell for a natal chart. False (out untouched) on any input or table
// fault, including every 64-bit overflow of the offset.
bool evaluate_natal_placement(const PlacementTable& table, const ChartFacts& facts,
                              const ZiweiAnchors& anchors, std::uint8_t body_branch,
                              std::uint8_t* out) noexcept;

// The cell for a flow layer: the year pillar codes read `pillar` (its parity
// is not required), the anchor codes read the natal `anchors` (refused when
// null), code 20 reads `body_branch`, code 29 reads `gender`; any other code
// is refused.
bool evaluate_flow_placement(const PlacementTable& table, Pillar pillar, std::uint8_t gender,
                             std::uint8_t* out, const ZiweiAnchors* anchors,
                             std::uint8_t body_branch) noexcept;

namespace detail {

// Every input's value for one chart or layer, resolved once so that reading
// a table is a walk over its axes. Bit c of `known` is set when input c has
// a value.
struct InputValues {
  std::array<std::uint8_t, kRuleInputSourceCount> value{};
  std::uint32_t known = 0;
};

// What evaluate_natal_placement and evaluate_flow_placement read for each
// input; the flow form for a pillar and gender they would accept.
InputValues natal_input_values(const ChartFacts& facts, const ZiweiAnchors& anchors,
                               std::uint8_t body_branch) noexcept;
InputValues flow_input_values(Pillar pillar, std::uint8_t gender, const ZiweiAnchors* anchors,
                              std::uint8_t body_branch) noexcept;

// The cell for the resolved inputs; false (out untouched) on any input or
// table fault, as the two evaluate functions. Every product and sum is
// checked, so no offset wraps around; resolved values are always below
// their input's radix. Inline: charts read every table through it.
inline bool read_placement(const PlacementTable& table, const InputValues& inputs, std::uint8_t* out) noexcept {
  const std::size_t axes = table.inputs.size();
  if (axes != table.strides.size()) return false;
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < axes; ++i) {
    const RuleInputSource code = table.inputs[i];
    if (code >= kRuleInputSourceCount || ((inputs.known >> code) & 1) == 0) return false;
    std::uint64_t step = 0;
    if (__builtin_mul_overflow(std::uint64_t{inputs.value[code]}, table.strides[i], &step)) return false;
    if (__builtin_add_overflow(offset, step, &offset)) return false;
  }
  if (offset >= table.positions.size()) return false;
  const std::uint8_t cell = table.positions[offset];
  if (cell > 11) return false;
  *out = cell;
  return true;
}

}  // namespace detail

}  // namespace quaven::ziwei
