#include "ziwei_astrology/rules/rule_language.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "ziwei_astrology/engine/anchors.h"
#include "ziwei_astrology/engine/chart_facts.h"
#include "ziwei_astrology/rules/rule_errors.h"
#include "ziwei_astrology/rules/rule_module.h"

namespace quaven::ziwei::detail {
namespace {

constexpr const char* kLunar = "lunar";
constexpr const char* kSolar = "solar";

struct AnchorName {
  std::string_view name;
  RuleInputSource lunar;
  RuleInputSource solar;
  bool counting;  // the direction scales the anchor's value, not the offset
};

constexpr std::array<AnchorName, 16> kAnchors = {{
    {"wuxingjv", input_source::kBureau, input_source::kBureau, false},
    {"ziwei", input_source::kZiwei, input_source::kZiwei, false},
    {"tianfu", input_source::kTianfu, input_source::kTianfu, false},
    {"ming", input_source::kLife, input_source::kLife, false},
    {"body", input_source::kBody, input_source::kBody, false},
    {"shen", input_source::kBody, input_source::kBody, false},
    {"month", input_source::kLunarMonthIndex, input_source::kSolarMonthIndex, true},
    {"day", input_source::kLunarDayIndex, input_source::kSolarDayIndex, true},
    {"day_number", input_source::kLunarDayIndex, input_source::kSolarDayIndex, true},
    {"hour", input_source::kLunarHourBranch, input_source::kSolarHourBranch, true},
    {"year_stem", input_source::kLunarYearStem, input_source::kSolarYearStem, false},
    {"year_branch", input_source::kLunarYearBranch, input_source::kSolarYearBranch, false},
    {"month_stem", input_source::kLunarMonthStem, input_source::kSolarMonthStem, false},
    {"month_branch", input_source::kLunarMonthBranch, input_source::kSolarMonthBranch, false},
    {"zheng_kong", input_source::kLunarZhengKong, input_source::kSolarZhengKong, false},
    {"fu_kong", input_source::kLunarFuKong, input_source::kSolarFuKong, false},
}};

const AnchorName* find_anchor(const std::string& name) noexcept {
  for (const AnchorName& anchor : kAnchors)
    if (anchor.name == name) return &anchor;
  return nullptr;
}

bool is_solar(const std::string& boundary) noexcept { return boundary == kSolar; }

RuleInputSource year_stem_input(const std::string& boundary) noexcept {
  return is_solar(boundary) ? input_source::kSolarYearStem : input_source::kLunarYearStem;
}

const JsonValue* find_member(const JsonObject& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &found->second;
}

// How a lookup table names the value of an input. Values outside a name list
// (only a direct caller of evaluate_rule can pass them) fall back to decimal.
std::string key_text(RuleInputSource code, std::uint8_t value) {
  auto name_in = [value](const auto& names) {
    return value < names.size() ? std::string(names[value]) : std::to_string(value);
  };
  if (code == input_source::kBureau) return name_in(kBureauNames);
  if (code >= input_source::kSolarMonthIndex) return std::to_string(value);
  // The pillar codes alternate stem, branch; 17..24 are all branches.
  const bool stem = code < input_source::kBureau && code % 2 == 0;
  return stem ? name_in(kStemNames) : name_in(kBranchNames);
}

std::int32_t reduce_signed(std::int64_t value) noexcept { return static_cast<std::int32_t>(value % 12); }

// Reads the anchor member `member` (an "anchor" or "shift_anchor"); `context`
// names it in messages.
RuleInputSource read_anchor(const JsonObject& members, const char* member, const std::string& context,
                            const std::string& boundary, std::string* name) {
  const JsonValue* anchor = find_member(members, member);
  if (anchor == nullptr) throw RuleLoadError(context + " is required");
  *name = require_nonempty_string(*anchor, context);
  return anchor_input(*name, boundary);
}

const JsonArray& pipeline_steps(const JsonObject& members) {
  const JsonValue* steps = find_member(members, "steps");
  if (steps == nullptr) throw RuleLoadError("pipeline.steps is required");
  return require_array(*steps, "pipeline.steps");
}

std::int32_t optional_integer(const JsonObject& members, const char* name) {
  const JsonValue* member = find_member(members, name);
  return member == nullptr ? 0 : require_integer(*member, name);
}

constexpr const char* kBadDirection = "direction must be 1, -1, 'ni', or 'gender_shun_ni'";

std::int64_t rule_direction(const JsonObject& members, const std::string& boundary,
                            const std::vector<RuleInputSource>& codes,
                            const std::vector<std::uint8_t>& values) {
  const JsonValue* direction = find_member(members, "direction");
  if (direction == nullptr) return 1;
  if (direction->is_number()) {
    const std::int32_t d = require_integer(*direction, "direction");
    if (d != 1 && d != -1) throw RuleLoadError(kBadDirection);
    return d;
  }
  if (direction->is_string()) {
    const std::string& text = direction->as_string();
    if (text == "ni") return -1;
    if (text == "gender_shun_ni") {
      const std::uint8_t stem = input_value(codes, values, year_stem_input(boundary));
      const std::uint8_t gender = input_value(codes, values, input_source::kGender);
      return (stem & 1) == gender ? 1 : -1;
    }
  }
  throw RuleLoadError(kBadDirection);
}

}  // namespace

const JsonArray& require_array(const JsonValue& value, const std::string& context) {
  if (!value.is_array()) throw RuleLoadError(context + " must be an array");
  return value.as_array();
}

const JsonObject& require_object(const JsonValue& value, const std::string& context) {
  if (!value.is_object()) throw RuleLoadError(context + " must be an object");
  return value.as_object();
}

std::int32_t require_integer(const JsonValue& value, const std::string& context) {
  if (!value.is_number()) throw RuleLoadError(context + " must be an integer");
  const double number = value.as_number();
  if (number != std::floor(number) || number < -2147483648.0 || number > 2147483647.0)
    throw RuleLoadError(context + " must be an integer");
  return static_cast<std::int32_t>(number);
}

std::string require_nonempty_string(const JsonValue& value, const std::string& context) {
  if (!value.is_string()) throw RuleLoadError(context + " must be a string");
  const std::string& text = value.as_string();
  if (trim_ascii_space(text).empty()) throw RuleLoadError(context + " must not be empty");
  return text;
}

std::string optional_string_field(const JsonValue& object, const std::string& name,
                                  const std::string& fallback) {
  const JsonObject& members = object.as_object();
  const auto found = members.find(name);
  if (found == members.end()) return fallback;
  return require_nonempty_string(found->second, name);
}

std::string rule_boundary(const JsonValue& rule, const std::string& parent_boundary) {
  std::string boundary = optional_string_field(rule, "boundary", parent_boundary);
  if (boundary != kLunar && boundary != kSolar)
    throw RuleLoadError("unknown rule boundary '" + boundary + "'");
  return boundary;
}

RuleInputSource anchor_input(const std::string& name, const std::string& boundary) {
  const AnchorName* anchor = find_anchor(name);
  if (anchor == nullptr) throw RuleLoadError("unsupported runtime rule anchor '" + name + "'");
  return is_solar(boundary) ? anchor->solar : anchor->lunar;
}

std::uint8_t input_value(const std::vector<RuleInputSource>& codes, const std::vector<std::uint8_t>& values,
                         RuleInputSource code) {
  for (std::size_t i = 0; i < codes.size() && i < values.size(); ++i)
    if (codes[i] == code) return values[i];
  throw RuleLoadError("compiled rule is missing a required input");
}

void collect_rule_inputs(const JsonValue& rule, const std::string& parent_boundary,
                         std::vector<RuleInputSource>* codes) {
  const JsonObject& members = require_object(rule, "star rule");
  const std::string boundary = rule_boundary(rule, parent_boundary);
  const std::string type = optional_string_field(rule, "type", std::string());
  auto add = [codes](RuleInputSource code) {
    for (const RuleInputSource listed : *codes)
      if (listed == code) return;
    codes->push_back(code);
  };
  if (type == "pipeline") {
    for (const JsonValue& step : pipeline_steps(members)) collect_rule_inputs(step, boundary, codes);
    return;
  }
  if (type == "constant") return;
  std::string name;
  add(read_anchor(members, "anchor", type + ".anchor", boundary, &name));
  if (type == "lookup_offset")
    add(read_anchor(members, "shift_anchor", "lookup_offset.shift_anchor", boundary, &name));
  const JsonValue* direction = find_member(members, "direction");
  if (direction != nullptr && direction->is_string() && direction->as_string() == "gender_shun_ni") {
    add(input_source::kGender);
    add(year_stem_input(boundary));
  }
}

std::int32_t evaluate_rule(const JsonValue& rule, const std::string& parent_boundary,
                           const std::vector<RuleInputSource>& codes,
                           const std::vector<std::uint8_t>& values) {
  const JsonObject& members = require_object(rule, "star rule");
  const std::string boundary = rule_boundary(rule, parent_boundary);
  const std::string type = optional_string_field(rule, "type", std::string());
  if (type == "constant") return optional_integer(members, "value");
  if (type == "pipeline") {
    // Reduced after every step, so the sum stays within -11..11.
    std::int64_t sum = 0;
    for (const JsonValue& step : pipeline_steps(members))
      sum = (sum + evaluate_rule(step, boundary, codes, values)) % 12;
    return static_cast<std::int32_t>(sum);
  }

  std::string anchor_name;
  const RuleInputSource anchor = read_anchor(members, "anchor", type + ".anchor", boundary, &anchor_name);
  const std::int64_t v = input_value(codes, values, anchor);
  const std::int64_t d = rule_direction(members, boundary, codes, values);
  if (type == "anchor_offset") {
    const std::int64_t o = optional_integer(members, "offset");
    const AnchorName* counted = find_anchor(anchor_name);
    return reduce_signed(counted->counting ? d * v + o : v + d * o);
  }

  const JsonValue* table_member = find_member(members, "table");
  if (table_member == nullptr) throw RuleLoadError(type + ".table is required");
  const JsonObject& table = require_object(*table_member, type + ".table");
  const std::string key = key_text(anchor, static_cast<std::uint8_t>(v));
  const auto entry_member = table.find(key);
  if (entry_member == table.end()) throw RuleLoadError(type + ".table has no value for '" + key + "'");
  const std::int64_t e = require_integer(entry_member->second, type + ".table." + key);

  if (type == "lookup_offset") {
    std::string shift_name;
    const RuleInputSource shift =
        read_anchor(members, "shift_anchor", "lookup_offset.shift_anchor", boundary, &shift_name);
    const std::int64_t s = input_value(codes, values, shift);
    const std::int64_t o = optional_integer(members, "offset");
    return reduce_signed(e + d * s + o);
  }
  if (type == "lookup") {
    const std::int64_t o = optional_integer(members, "offset");
    return reduce_signed(e + d * o);
  }
  throw RuleLoadError("unsupported runtime rule type '" + type + "'");
}

PlacementTable compile_rule_table(const JsonValue& rule) {
  const std::string top = kLunar;
  PlacementTable table;
  collect_rule_inputs(rule, top, &table.inputs);

  const std::size_t count = table.inputs.size();
  table.strides.assign(count, 0);
  std::uint64_t cells = 1;
  for (std::size_t j = count; j-- > 0;) {
    const std::uint64_t radix = input_source_radix(table.inputs[j]);
    table.strides[j] = cells;
    if (radix == 0 || cells > UINT64_MAX / radix || cells * radix > SIZE_MAX)
      throw RuleLoadError("compiled rule table size overflows size_t");
    cells *= radix;
  }

  table.positions.resize(static_cast<std::size_t>(cells));
  std::vector<std::uint8_t> values(count, 0);
  for (std::uint64_t i = 0; i < cells; ++i) {
    std::uint64_t rest = i;
    for (std::size_t j = count; j-- > 0;) {
      const std::uint64_t radix = input_source_radix(table.inputs[j]);
      values[j] = static_cast<std::uint8_t>(rest % radix);
      rest /= radix;
    }
    const std::int32_t r = evaluate_rule(rule, top, table.inputs, values) % 12;
    table.positions[i] = static_cast<std::uint8_t>(r < 0 ? r + 12 : r);
  }
  return table;
}

}  // namespace quaven::ziwei::detail
