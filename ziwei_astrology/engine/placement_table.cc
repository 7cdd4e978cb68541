/*
 * Turns each rule input code into the small number a placement table reads. Natal values come from
 * chart facts, the natal anchors and the body branch. Flow values come from a layer's pillar and
 * gender, plus natal anchors when they are given. The value builders try every code and set one
 * bit in `known` for each code that resolves, so one missing input never stops the rest. The
 * evaluate functions first check their arguments and that the table's inputs and strides have the
 * same length, then pass the gathered values to detail::read_placement.
 */
#include "ziwei_astrology/engine/placement_table.h"

namespace quaven::ziwei {
namespace {

// The main void branch (zheng kong) of a valid pillar: the even branch of
// its decade's void pair for a yang stem, the odd one for a yin stem. The
// second void branch is this one with its lowest bit flipped.
std::uint8_t main_void_branch(std::uint8_t stem, std::uint8_t branch) noexcept {
  // Example, gui mao: stem 9, branch 3 gives index 39 and decade 3, so even = (22 - 6) mod 12 = 4.
  // The odd stem turns 4 into 5 (si), and the second void branch is 5 ^ 1 = 4 (chen).
  const int n = sexagenary_index(Pillar{stem, branch});
  // Decade 0 (jia zi) gives 22 mod 12 = 10, the xu-hai pair; each later decade moves the pair back
  // two branches.
  const int even = positive_mod(22 - 2 * (n / 10), 12);
  return static_cast<std::uint8_t>((even & ~1) | (stem & 1));
}

bool branch_value(std::uint8_t value, std::uint8_t* out) noexcept {
  if (value > 11) return false;
  *out = value;
  return true;
}

// resolve_natal_input for a non-null `out`.
bool natal_value(RuleInputSource code, const ChartFacts& facts, const ZiweiAnchors& anchors,
                 std::uint8_t body_branch, std::uint8_t* out) noexcept {
  using namespace input_source;
  if (code <= kLunarHourBranch) {
    // Codes 0..15 follow the anchors' pillar bytes one for one; a stem or
    // branch counts only when its whole pillar is valid.
    const int stem_at = code & ~1;
    // The stem byte sits at the even code of its pair, so branch code 5 checks bytes 4 and 5
    // together.
    if (!pillar_valid(anchors[stem_at], anchors[stem_at + 1])) return false;
    *out = anchors[code];
    return true;
  }
  switch (code) {
    case kBureau:
      // Only the five values 0 to 4 count as a bureau; any larger byte leaves the input unknown.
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
      // This choice rests on the two solar void codes coming before the two lunar ones in the code
      // order.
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
      // One-based months 1 to 12 become 0 to 11; 0 or 13 leaves the input unknown instead of
      // wrapping.
      if (facts.effective_lunar_month < 1 || facts.effective_lunar_month > 12) return false;
      *out = static_cast<std::uint8_t>(facts.effective_lunar_month - 1);
      return true;
    case kLunarDayIndex:
      if (facts.lunar.lunar_day < 1 || facts.lunar.lunar_day > 30) return false;
      *out = static_cast<std::uint8_t>(facts.lunar.lunar_day - 1);
      return true;
    case kSolarDayIndex:
      // Days counted from the previous jie may run to 33, so the range is 0 to 32, wider than the
      // lunar day's 0 to 29.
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

// The flow value of one input: the year pillar codes read the layer's
// pillar, the anchor codes the natal anchors (none when null), code 20 the
// body branch and code 29 the gender.
bool flow_value(RuleInputSource code, Pillar pillar, std::uint8_t gender, const ZiweiAnchors* anchors,
                std::uint8_t body_branch, std::uint8_t* out) noexcept {
  using namespace input_source;
  switch (code) {
    case kSolarYearStem:
    case kLunarYearStem:
      *out = pillar.stem;
      return true;
    case kSolarYearBranch:
    case kLunarYearBranch:
      *out = pillar.branch;
      return true;
    case kBureau:
      // With null anchors, bureau, ziwei, tianfu and life stay unknown, while body and gender
      // still resolve.
      if (anchors == nullptr || (*anchors)[anchor::kBureau] > 4) return false;
      *out = (*anchors)[anchor::kBureau];
      return true;
    case kZiwei:
      return anchors != nullptr && branch_value((*anchors)[anchor::kZiwei], out);
    case kTianfu:
      return anchors != nullptr && branch_value((*anchors)[anchor::kTianfu], out);
    case kLife:
      return anchors != nullptr && branch_value((*anchors)[anchor::kPalaces], out);
    case kBody:
      return branch_value(body_branch, out);
    case kGender:
      *out = gender;
      return true;
    default:
      return false;
  }
}

}  // namespace

bool input_source_from_name(std::string_view name, RuleInputSource* out) noexcept {
  if (out == nullptr) return false;
  // The table index is the code itself, and the first entry whose name matches wins.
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
  // If inputs and strides differ in length, the table is refused before any value is read.
  if (out == nullptr || table.inputs.size() != table.strides.size()) return false;
  return detail::read_placement(table, detail::natal_input_values(facts, anchors, body_branch), out);
}

bool evaluate_flow_placement(const PlacementTable& table, Pillar pillar, std::uint8_t gender,
                             std::uint8_t* out, const ZiweiAnchors* anchors,
                             std::uint8_t body_branch) noexcept {
  if (out == nullptr || gender > 1 || pillar.stem > 9 || pillar.branch > 11 ||
      table.inputs.size() != table.strides.size())
    return false;
  return detail::read_placement(table, detail::flow_input_values(pillar, gender, anchors, body_branch), out);
}

namespace detail {

InputValues natal_input_values(const ChartFacts& facts, const ZiweiAnchors& anchors,
                               std::uint8_t body_branch) noexcept {
  InputValues in;
  for (RuleInputSource code = 0; code < kRuleInputSourceCount; ++code)
    if (natal_value(code, facts, anchors, body_branch, &in.value[code])) in.known |= std::uint32_t{1} << code;
  return in;
}

InputValues flow_input_values(Pillar pillar, std::uint8_t gender, const ZiweiAnchors* anchors,
                              std::uint8_t body_branch) noexcept {
  InputValues in;
  // This works the same way as the natal loop, except that the flow rules in flow_value decide
  // which codes resolve.
  for (RuleInputSource code = 0; code < kRuleInputSourceCount; ++code)
    if (flow_value(code, pillar, gender, anchors, body_branch, &in.value[code]))
      in.known |= std::uint32_t{1} << code;
  return in;
}

}  // namespace detail

}  // namespace quaven::ziwei
