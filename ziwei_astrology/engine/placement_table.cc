#include "ziwei_astrology/engine/placement_table.h"

namespace quaven::ziwei {
namespace {

// The main void branch (zheng kong) of a valid pillar: the even branch of
// its decade's void pair for a yang stem, the odd one for a yin stem. The
// second void branch is this one with its lowest bit flipped.
std::uint8_t main_void_branch(std::uint8_t stem, std::uint8_t branch) noexcept {
  const int n = sexagenary_index(Pillar{stem, branch});
  const int even = positive_mod(22 - 2 * (n / 10), 12);
  return static_cast<std::uint8_t>((even & ~1) | (stem & 1));
}

// Reads the cell for the axis values that `value_of` gives. Every product
// and sum is checked for overflow, so no offset wraps around.
template <typename ValueOf>
bool read_cell(const PlacementTable& table, ValueOf value_of, std::uint8_t* out) noexcept {
  std::uint64_t offset = 0;
  for (std::size_t i = 0; i < table.inputs.size(); ++i) {
    const RuleInputSource code = table.inputs[i];
    std::uint8_t v = 0;
    if (!value_of(code, &v)) return false;
    if (code >= kRuleInputSourceCount || v >= input_source_radix(code)) return false;
    if (v == 0) continue;
    // Checked multiply and add rather than bounds by division: this runs per
    // axis of every table of every chart.
    std::uint64_t step = 0;
    if (__builtin_mul_overflow(std::uint64_t{v}, table.strides[i], &step)) return false;
    if (__builtin_add_overflow(offset, step, &offset)) return false;
  }
  if (offset >= table.positions.size()) return false;
  const std::uint8_t cell = table.positions[offset];
  if (cell > 11) return false;
  *out = cell;
  return true;
}

bool branch_value(std::uint8_t value, std::uint8_t* out) noexcept {
  if (value > 11) return false;
  *out = value;
  return true;
}

// resolve_natal_input for a non-null `out`. Kept in this file beside the
// table reader so it can be inlined there: it runs per axis of every table.
inline bool natal_value(RuleInputSource code, const ChartFacts& facts, const ZiweiAnchors& anchors,
                        std::uint8_t body_branch, std::uint8_t* out) noexcept {
  using namespace input_source;
  if (code <= kLunarHourBranch) {
    // Codes 0..15 follow the anchors' pillar bytes one for one; a stem or
    // branch counts only when its whole pillar is valid.
    const int stem_at = code & ~1;
    if (!pillar_valid(anchors[stem_at], anchors[stem_at + 1])) return false;
    *out = anchors[code];
    return true;
  }
  switch (code) {
    case kBureau:
      if (anchors[anchor::kBureau] > 4) return false;
      *out = anchors[anchor::kBureau];
      return true;
    case kZiwei:
      return branch_value(anchors[anchor::kZiwei], out);
    case kTianfu:
      return branch_value(anchors[anchor::kTianfu], out);
    case kLife:
      return branch_value(anchors[anchor::kPalaces], out);
    case kBody:
      return branch_value(body_branch, out);
    case kSolarZhengKong:
    case kSolarFuKong:
    case kLunarZhengKong:
    case kLunarFuKong: {
      const int at = code <= kSolarFuKong ? anchor::kSolarPillars : anchor::kLunarPillars;
      const std::uint8_t stem = anchors[at];
      const std::uint8_t branch = anchors[at + 1];
      if (!pillar_valid(stem, branch)) return false;
      const std::uint8_t main = main_void_branch(stem, branch);
      const bool second = code == kSolarFuKong || code == kLunarFuKong;
      *out = second ? static_cast<std::uint8_t>(main ^ 1) : main;
      return true;
    }
    case kSolarMonthIndex: {
      // Only the month branch matters here; yin is month 0.
      const std::uint8_t branch = anchors[anchor::kSolarPillars + 3];
      if (branch > 11) return false;
      *out = static_cast<std::uint8_t>((branch + 10) % 12);
      return true;
    }
    case kLunarMonthIndex:
      if (facts.effective_lunar_month < 1 || facts.effective_lunar_month > 12) return false;
      *out = static_cast<std::uint8_t>(facts.effective_lunar_month - 1);
      return true;
    case kLunarDayIndex:
      if (facts.lunar.lunar_day < 1 || facts.lunar.lunar_day > 30) return false;
      *out = static_cast<std::uint8_t>(facts.lunar.lunar_day - 1);
      return true;
    case kSolarDayIndex:
      if (facts.solar_day_from_previous_jie < 1 || facts.solar_day_from_previous_jie > 33) return false;
      *out = static_cast<std::uint8_t>(facts.solar_day_from_previous_jie - 1);
      return true;
    case kGender:
      if (facts.gender > 1) return false;
      *out = facts.gender;
      return true;
    default:
      return false;
  }
}

}  // namespace

bool input_source_from_name(std::string_view name, RuleInputSource* out) noexcept {
  if (out == nullptr) return false;
  for (std::size_t code = 0; code < kInputSources.size(); ++code) {
    if (kInputSources[code].name == name) {
      *out = static_cast<RuleInputSource>(code);
      return true;
    }
  }
  return false;
}

bool resolve_natal_input(RuleInputSource code, const ChartFacts& facts, const ZiweiAnchors& anchors,
                         std::uint8_t body_branch, std::uint8_t* out) noexcept {
  if (out == nullptr) return false;
  return natal_value(code, facts, anchors, body_branch, out);
}

bool evaluate_natal_placement(const PlacementTable& table, const ChartFacts& facts,
                              const ZiweiAnchors& anchors, std::uint8_t body_branch,
                              std::uint8_t* out) noexcept {
  if (out == nullptr || table.inputs.size() != table.strides.size()) return false;
  auto value_of = [&](RuleInputSource code, std::uint8_t* v) {
    return natal_value(code, facts, anchors, body_branch, v);
  };
  return read_cell(table, value_of, out);
}

bool evaluate_flow_placement(const PlacementTable& table, Pillar pillar, std::uint8_t gender,
                             std::uint8_t* out, const ZiweiAnchors* anchors,
                             std::uint8_t body_branch) noexcept {
  if (out == nullptr || gender > 1 || pillar.stem > 9 || pillar.branch > 11 ||
      table.inputs.size() != table.strides.size())
    return false;
  auto value_of = [&](RuleInputSource code, std::uint8_t* v) {
    using namespace input_source;
    switch (code) {
      case kSolarYearStem:
      case kLunarYearStem:
        *v = pillar.stem;
        return true;
      case kSolarYearBranch:
      case kLunarYearBranch:
        *v = pillar.branch;
        return true;
      case kBureau:
        if (anchors == nullptr || (*anchors)[anchor::kBureau] > 4) return false;
        *v = (*anchors)[anchor::kBureau];
        return true;
      case kZiwei:
        return anchors != nullptr && branch_value((*anchors)[anchor::kZiwei], v);
      case kTianfu:
        return anchors != nullptr && branch_value((*anchors)[anchor::kTianfu], v);
      case kLife:
        return anchors != nullptr && branch_value((*anchors)[anchor::kPalaces], v);
      case kBody:
        return branch_value(body_branch, v);
      case kGender:
        *v = gender;
        return true;
      default:
        return false;
    }
  };
  return read_cell(table, value_of, out);
}

}  // namespace quaven::ziwei
