/*
 * Reads JSON star rules and turns them into placement tables. A rule is a constant, an anchor
 * offset, a lookup, a lookup offset, or a pipeline whose steps are summed modulo 12; evaluate_rule
 * computes one rule for one set of input values and throws RuleLoadError on bad content.
 * compile_rule_table first plans a table over every input the rule reads, with mixed-radix strides
 * and the last input fastest. fill_rule_table then splits the rule into leaves, evaluates each
 * leaf only over its own inputs, merges leaves that share inputs and sums the groups per cell.
 * When any leaf fails, the fill reruns evaluate_rule at the smallest failing cell, so the thrown
 * message matches a cell-by-cell evaluation.
 */
#include "ziwei_astrology/rules/rule_language.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "ziwei_astrology/engine/anchors.h"
#include "ziwei_astrology/engine/chart_facts.h"
#include "ziwei_astrology/rules/rule_errors.h"
#include "ziwei_astrology/rules/rule_module.h"

namespace quaven::ziwei::detail {
namespace {

// These are the only two boundary values that rule_boundary accepts; the root of a rule is read
// under lunar.
constexpr const char* kLunar = "lunar";
constexpr const char* kSolar = "solar";

// One accepted anchor name, with the input it reads under each boundary. Several names may share
// an input, as "body" and "shen" do.
struct AnchorName {
  std::string_view name;
  RuleInputSource lunar;
  RuleInputSource solar;
  bool counting;  // the direction scales the anchor's value, not the offset
};

// Names match exactly. An anchor whose lunar and solar entries are equal reads the same input
// under either boundary.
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

// Linear search over kAnchors. It returns nullptr for an unknown name, which anchor_input turns
// into a RuleLoadError.
const AnchorName* find_anchor(const std::string& name) noexcept {
  for (const AnchorName& anchor : kAnchors)
    if (anchor.name == name) return &anchor;
  return nullptr;
}

// Any string other than "solar" counts as lunar here; rule_boundary has already rejected every
// other value.
bool is_solar(const std::string& boundary) noexcept { return boundary == kSolar; }

RuleInputSource year_stem_input(const std::string& boundary) noexcept {
  return is_solar(boundary) ? input_source::kSolarYearStem : input_source::kLunarYearStem;
}

// Returns a pointer into `object`, or nullptr when the member is absent.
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
  // The bureau check runs first. Codes from kSolarMonthIndex up are keyed in decimal, so a value
  // of 3 looks up "3".
  if (code == input_source::kBureau) return name_in(kBureauNames);
  if (code >= input_source::kSolarMonthIndex) return std::to_string(value);
  // The pillar codes alternate stem, branch; 17..24 are all branches.
  const bool stem = code < input_source::kBureau && code % 2 == 0;
  return stem ? name_in(kStemNames) : name_in(kBranchNames);
}

// The result keeps the sign of the dividend, so it lies in -11..11: -13 gives -1 and 25 gives 1.
// residue, below, gives the 0..11 form of the same value.
std::int32_t reduce_signed(std::int64_t value) noexcept { return static_cast<std::int32_t>(value % 12); }

// Reads the anchor member `member` (an "anchor" or "shift_anchor"); `context`
// names it in messages.
RuleInputSource read_anchor(const JsonObject& members, const char* member, const std::string& context,
                            const std::string& boundary, std::string* name) {
  // A missing, non-string or blank member throws with `context` in the message. `*name` receives
  // the text as written, and anchor_input rejects an unknown name.
  const JsonValue* anchor = find_member(members, member);
  if (anchor == nullptr) throw RuleLoadError(context + " is required");
  *name = require_nonempty_string(*anchor, context);
  return anchor_input(*name, boundary);
}

// Steps must be present and form an array; each step is itself a rule.
const JsonArray& pipeline_steps(const JsonObject& members) {
  const JsonValue* steps = find_member(members, "steps");
  if (steps == nullptr) throw RuleLoadError("pipeline.steps is required");
  return require_array(*steps, "pipeline.steps");
}

// An absent member reads as 0; a present one must be an int32 integer.
std::int32_t optional_integer(const JsonObject& members, const char* name) {
  const JsonValue* member = find_member(members, name);
  return member == nullptr ? 0 : require_integer(*member, name);
}

constexpr const char* kBadDirection = "direction must be 1, -1, 'ni', or 'gender_shun_ni'";

// An absent direction means 1. For gender_shun_ni the result is 1 when the low bit of the
// boundary's year stem equals the gender value, else -1: stem 3 with gender 1 gives 1, and with
// gender 0 gives -1. Both inputs must be in `codes`, or input_value throws. A non-integer number
// throws require_integer's message, not kBadDirection.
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

// Each require_ helper throws a RuleLoadError naming `context`; otherwise it returns a reference
// into `value`.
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
  // NaN fails the floor comparison and infinities fail the range check, so both throw. 3.0 passes
  // as 3, while 3.5 and 2147483648.0 throw.
  if (number != std::floor(number) || number < -2147483648.0 || number > 2147483647.0)
    throw RuleLoadError(context + " must be an integer");
  return static_cast<std::int32_t>(number);
}

std::string require_nonempty_string(const JsonValue& value, const std::string& context) {
  if (!value.is_string()) throw RuleLoadError(context + " must be a string");
  const std::string& text = value.as_string();
  // Trimming decides only emptiness; the returned text keeps its spaces, so " x " comes back
  // unchanged.
  if (trim_ascii_space(text).empty()) throw RuleLoadError(context + " must not be empty");
  return text;
}

std::string optional_string_field(const JsonValue& object, const std::string& name,
                                  const std::string& fallback) {
  // The caller passes an object. An absent member yields `fallback`; a present one must be a
  // non-blank string.
  const JsonObject& members = object.as_object();
  const auto found = members.find(name);
  if (found == members.end()) return fallback;
  return require_nonempty_string(found->second, name);
}

std::string rule_boundary(const JsonValue& rule, const std::string& parent_boundary) {
  // A rule inherits its parent's boundary unless it names one. The result is exactly "lunar" or
  // "solar".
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
  // Searches the paired vectors only up to the shorter length, and the first matching code wins.
  // An input the caller did not supply throws.
  for (std::size_t i = 0; i < codes.size() && i < values.size(); ++i)
    if (codes[i] == code) return values[i];
  throw RuleLoadError("compiled rule is missing a required input");
}

void collect_rule_inputs(const JsonValue& rule, const std::string& parent_boundary,
                         std::vector<RuleInputSource>* codes) {
  const JsonObject& members = require_object(rule, "star rule");
  const std::string boundary = rule_boundary(rule, parent_boundary);
  const std::string type = optional_string_field(rule, "type", std::string());
  // Appends each code only once, in first-seen order. That order becomes the table's input order
  // in plan_rule_table.
  auto add = [codes](RuleInputSource code) {
    for (const RuleInputSource listed : *codes)
      if (listed == code) return;
    codes->push_back(code);
  };
  if (type == "pipeline") {
    // Steps are read under the pipeline's boundary unless they set their own.
    for (const JsonValue& step : pipeline_steps(members)) collect_rule_inputs(step, boundary, codes);
    return;
  }
  // A constant reads no input.
  if (type == "constant") return;
  std::string name;
  // Every other type, including an empty or unknown one, must still name an anchor. The type
  // itself is checked only by evaluate_rule and compile_leaf.
  add(read_anchor(members, "anchor", type + ".anchor", boundary, &name));
  if (type == "lookup_offset")
    add(read_anchor(members, "shift_anchor", "lookup_offset.shift_anchor", boundary, &name));
  const JsonValue* direction = find_member(members, "direction");
  // Only this string form of direction reads inputs; numeric directions and "ni" are fixed.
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
  // A constant is returned as written, not reduced modulo 12.
  if (type == "constant") return optional_integer(members, "value");
  if (type == "pipeline") {
    // Reduced after every step, so the sum stays within -11..11.
    std::int64_t sum = 0;
    // Example: steps 7, 8 and -2 give 7, then 15 % 12 = 3, then 1.
    for (const JsonValue& step : pipeline_steps(members))
      sum = (sum + evaluate_rule(step, boundary, codes, values)) % 12;
    return static_cast<std::int32_t>(sum);
  }

  std::string anchor_name;
  // The anchor and direction are read before any type check. So a bad direction throws before a
  // missing table or an unknown type does.
  const RuleInputSource anchor = read_anchor(members, "anchor", type + ".anchor", boundary, &anchor_name);
  const std::int64_t v = input_value(codes, values, anchor);
  const std::int64_t d = rule_direction(members, boundary, codes, values);
  if (type == "anchor_offset") {
    const std::int64_t o = optional_integer(members, "offset");
    const AnchorName* counted = find_anchor(anchor_name);
    // A counting anchor scales its value by the direction: month value 3, direction -1 and offset
    // 2 give -3 + 2 = -1. For a non-counting anchor the same numbers give 3 + -2 = 1.
    return reduce_signed(counted->counting ? d * v + o : v + d * o);
  }

  const JsonValue* table_member = find_member(members, "table");
  if (table_member == nullptr) throw RuleLoadError(type + ".table is required");
  const JsonObject& table = require_object(*table_member, type + ".table");
  // The anchor's value keys the table by name or number through key_text. A missing key throws a
  // message naming that key.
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
    // The shift anchor's value moves the entry in the rule's direction: entry 5, shift 4,
    // direction -1 and offset 0 give 1.
    return reduce_signed(e + d * s + o);
  }
  if (type == "lookup") {
    const std::int64_t o = optional_integer(members, "offset");
    return reduce_signed(e + d * o);
  }
  // Reached only by a type outside the five handled ones, and only after its table entry was read.
  throw RuleLoadError("unsupported runtime rule type '" + type + "'");
}

// The root is read under the lunar boundary. Strides are mixed radix with the last input fastest:
// radices 12 and 2 get strides 2 and 1 and make 24 cells, and values (5, 1) land in cell 11. A
// rule with no inputs gets one cell.
PlacementTable plan_rule_table(const JsonValue& rule, std::uint64_t* cells) {
  PlacementTable table;
  collect_rule_inputs(rule, kLunar, &table.inputs);
  const std::size_t count = table.inputs.size();
  table.strides.assign(count, 0);
  std::uint64_t product = 1;
  for (std::size_t j = count; j-- > 0;) {
    const std::uint64_t radix = input_source_radix(table.inputs[j]);
    table.strides[j] = product;
    // A zero radix, a product past UINT64_MAX or a cell count past SIZE_MAX throws before any
    // positions are sized.
    if (radix == 0 || product > UINT64_MAX / radix || product * radix > SIZE_MAX)
      throw RuleLoadError("compiled rule table size overflows size_t");
    product *= radix;
  }
  *cells = product;
  return table;
}

namespace {

// A rule other than a pipeline, with the boundary it is read under. A cell
// is the sum of its leaves reduced to 0..11: pipelines only add, and every
// reduction on the way keeps the sum's residue.
struct RuleLeaf {
  const JsonValue* rule;
  std::string boundary;
};

void collect_leaves(const JsonValue& rule, const std::string& parent_boundary, std::vector<RuleLeaf>* leaves) {
  const std::string boundary = rule_boundary(rule, parent_boundary);
  if (optional_string_field(rule, "type", std::string()) == "pipeline") {
    for (const JsonValue& step : pipeline_steps(rule.as_object())) collect_leaves(step, boundary, leaves);
    return;
  }
  leaves->push_back(RuleLeaf{&rule, boundary});
}

// The residues 0..11 of the leaves that read one set of table inputs,
// summed, indexed in mixed radix over those inputs (last fastest).
struct LeafGroup {
  std::vector<std::size_t> axes;  // ascending positions in the table's inputs
  std::vector<std::uint8_t> residues;
};

// Maps any value to 0..11 with the same residue: -1 gives 11 and 25 gives 1.
std::uint8_t residue(std::int64_t value) noexcept {
  const std::int64_t r = value % 12;
  return static_cast<std::uint8_t>(r < 0 ? r + 12 : r);
}

// A leaf read once: its members in the form the arithmetic needs, and where
// its evaluation would throw. Which message it throws is left to
// evaluate_rule, which the caller runs on the first failing cell.
struct CompiledLeaf {
  enum class Form { kConstant, kAnchorOffset, kLookup, kLookupOffset };
  Form form = Form::kConstant;
  // Set when every combination fails, for example a non-integer value or offset, a bad direction,
  // a missing table or an unsupported type.
  bool always_fails = false;
  std::int64_t constant = 0;
  // The fixed direction; it is unused when gender_direction is set.
  std::int64_t direction = 1;
  bool gender_direction = false;  // gender_shun_ni
  std::int64_t offset = 0;
  bool counting = false;
  std::vector<std::int64_t> entries;  // by anchor value
  std::vector<bool> entry_fails;      // by anchor value
  // anchor stays 0 for a constant, and shift stays 0 for every form but lookup_offset.
  // evaluate_leaf reads each only for the forms that use it.
  RuleInputSource anchor = 0;
  RuleInputSource shift = 0;
  RuleInputSource year_stem = 0;
};

// Runs `read`; false when it throws a RuleLoadError.
template <typename Read>
bool reads(Read&& read) {
  try {
    read();
    return true;
  } catch (const RuleLoadError&) {
    return false;
  }
}

CompiledLeaf compile_leaf(const RuleLeaf& leaf) {
  const JsonObject& members = leaf.rule->as_object();
  const std::string type = optional_string_field(*leaf.rule, "type", std::string());
  CompiledLeaf out;
  if (type == "constant") {
    out.always_fails = !reads([&] { out.constant = optional_integer(members, "value"); });
    return out;
  }
  std::string anchor_name;
  // evaluate_leaf runs collect_rule_inputs on the leaf first, which throws for a missing or
  // unknown anchor before this read.
  out.anchor = read_anchor(members, "anchor", type + ".anchor", leaf.boundary, &anchor_name);
  out.year_stem = year_stem_input(leaf.boundary);
  const JsonValue* direction = find_member(members, "direction");
  if (direction != nullptr && direction->is_string() && direction->as_string() == "gender_shun_ni") {
    out.gender_direction = true;
  } else {
    // Any combination reads the direction the same way.
    const std::vector<RuleInputSource> none;
    const std::vector<std::uint8_t> no_values;
    // Empty inputs suffice because only gender_shun_ni reads inputs, and that case took the other
    // branch.
    if (!reads([&] { out.direction = rule_direction(members, leaf.boundary, none, no_values); })) {
      out.always_fails = true;
      return out;
    }
  }
  if (type == "anchor_offset") {
    out.form = CompiledLeaf::Form::kAnchorOffset;
    // find_anchor cannot return null here, because read_anchor above has already accepted the
    // name.
    out.counting = find_anchor(anchor_name)->counting;
    out.always_fails = !reads([&] { out.offset = optional_integer(members, "offset"); });
    return out;
  }
  const JsonValue* table_member = find_member(members, "table");
  // Without an object table every cell fails, just as evaluate_rule would throw at any cell.
  if (table_member == nullptr || !table_member->is_object()) {
    out.always_fails = true;
    return out;
  }
  const JsonObject& table = table_member->as_object();
  const std::uint64_t radix = input_source_radix(out.anchor);
  out.entries.assign(radix, 0);
  out.entry_fails.assign(radix, false);
  // One entry per possible anchor value. A value whose key is missing or not an int32 integer
  // fails only at cells holding that value.
  for (std::uint64_t v = 0; v < radix; ++v) {
    const std::string key = key_text(out.anchor, static_cast<std::uint8_t>(v));
    const auto entry = table.find(key);
    out.entry_fails[v] = entry == table.end() ||
                         !reads([&] { out.entries[v] = require_integer(entry->second, type + ".table." + key); });
  }
  if (type == "lookup_offset") {
    out.form = CompiledLeaf::Form::kLookupOffset;
    std::string shift_name;
    out.shift = read_anchor(members, "shift_anchor", "lookup_offset.shift_anchor", leaf.boundary, &shift_name);
  } else if (type == "lookup") {
    out.form = CompiledLeaf::Form::kLookup;
  } else {
    out.always_fails = true;  // after the table: an unsupported type
    return out;
  }
  // The offset is read after the table, so a bad offset makes every cell fail whatever entry_fails
  // holds.
  out.always_fails = !reads([&] { out.offset = optional_integer(members, "offset"); });
  return out;
}

// Evaluates one leaf over every combination of its own inputs, in cell order.
// Returns false at the first combination that fails, with the smallest table
// cell index where the leaf fails in *failing_cell.
bool evaluate_leaf(const RuleLeaf& leaf, const PlacementTable& table, LeafGroup* group,
                   std::uint64_t* failing_cell) {
  // The leaf's own inputs are a subset of the table's, since planning collected them from the
  // whole rule under the same boundaries.
  std::vector<RuleInputSource> codes;
  collect_rule_inputs(*leaf.rule, leaf.boundary, &codes);
  const CompiledLeaf compiled = compile_leaf(leaf);
  // The leaf's inputs in table order, so its combinations run in cell order.
  std::vector<std::size_t> axes;
  for (std::size_t j = 0; j < table.inputs.size(); ++j)
    if (std::find(codes.begin(), codes.end(), table.inputs[j]) != codes.end()) axes.push_back(j);
  std::vector<RuleInputSource> own;
  for (const std::size_t j : axes) own.push_back(table.inputs[j]);
  // Gives the index of `code` in `own`, or own.size() when it is absent; only positions of inputs
  // the leaf reads are used below.
  auto position = [&own](RuleInputSource code) {
    return static_cast<std::size_t>(std::find(own.begin(), own.end(), code) - own.begin());
  };
  const std::size_t anchor_at = position(compiled.anchor);
  const std::size_t shift_at = position(compiled.shift);
  const std::size_t gender_at = position(input_source::kGender);
  const std::size_t stem_at = position(compiled.year_stem);

  std::uint64_t combinations = 1;
  for (const RuleInputSource code : own) combinations *= input_source_radix(code);
  group->axes = axes;
  group->residues.assign(static_cast<std::size_t>(combinations), 0);
  std::vector<std::uint8_t> values(own.size(), 0);
  for (std::uint64_t c = 0; c < combinations; ++c) {
    std::uint64_t rest = c;
    // Decodes c with the last input fastest, matching the table's order: radices 12 and 2 turn c =
    // 5 into (2, 1).
    for (std::size_t k = values.size(); k-- > 0;) {
      const std::uint64_t radix = input_source_radix(own[k]);
      values[k] = static_cast<std::uint8_t>(rest % radix);
      rest /= radix;
    }
    const std::int64_t v = anchor_at < values.size() ? values[anchor_at] : 0;
    const bool fails = compiled.always_fails || (!compiled.entry_fails.empty() && compiled.entry_fails[v]);
    if (fails) {
      // The other inputs count as 0 and the axes ascend, so the first failing combination also has
      // the smallest failing cell index.
      std::uint64_t cell = 0;
      for (std::size_t k = 0; k < values.size(); ++k) cell += values[k] * table.strides[axes[k]];
      *failing_cell = cell;
      return false;
    }
    std::int64_t d = compiled.direction;
    // Uses the same rule as rule_direction: a year stem whose low bit equals gender gives 1,
    // otherwise -1.
    if (compiled.gender_direction) d = (values[stem_at] & 1) == values[gender_at] ? 1 : -1;
    std::int64_t r = 0;
    switch (compiled.form) {
      case CompiledLeaf::Form::kConstant: r = compiled.constant; break;
      case CompiledLeaf::Form::kAnchorOffset:
        r = compiled.counting ? d * v + compiled.offset : v + d * compiled.offset;
        break;
      case CompiledLeaf::Form::kLookup: r = compiled.entries[v] + d * compiled.offset; break;
      case CompiledLeaf::Form::kLookupOffset:
        r = compiled.entries[v] + d * values[shift_at] + compiled.offset;
        break;
    }
    // Stored as 0..11; evaluate_rule's signed result differs from it only by a multiple of 12.
    group->residues[c] = residue(r);
  }
  return true;
}

// Adds `from` into `into`, whose axes include every axis of `from`.
void fold_group(const LeafGroup& from, const PlacementTable& table, LeafGroup* into) {
  std::vector<std::uint64_t> radices(into->axes.size());
  for (std::size_t k = 0; k < into->axes.size(); ++k) radices[k] = input_source_radix(table.inputs[into->axes[k]]);
  // The stride in `from` of each axis of `into`, 0 for one it lacks.
  std::vector<std::uint64_t> strides(into->axes.size(), 0);
  std::uint64_t stride = 1;
  // Places from's own strides, with the last axis at 1, at the matching axes of into.
  for (std::size_t m = from.axes.size(); m-- > 0;) {
    for (std::size_t k = 0; k < into->axes.size(); ++k)
      if (into->axes[k] == from.axes[m]) strides[k] = stride;
    stride *= input_source_radix(table.inputs[from.axes[m]]);
  }
  std::vector<std::uint64_t> values(into->axes.size(), 0);
  // Example: into has axes {0, 2} with radices 12 and 2, and from has axes {2}. The strides are 0
  // and 1, so c = 5 decodes to (2, 1) and reads index 1 of from.
  for (std::size_t c = 0; c < into->residues.size(); ++c) {
    std::uint64_t rest = c, index = 0;
    for (std::size_t k = values.size(); k-- > 0;) {
      index += (rest % radices[k]) * strides[k];
      rest /= radices[k];
    }
    // Residues add modulo 12, which matches summing the leaves themselves.
    into->residues[c] = static_cast<std::uint8_t>((into->residues[c] + from.residues[index]) % 12);
  }
}

bool includes(const std::vector<std::size_t>& outer, const std::vector<std::size_t>& inner) {
  // std::includes needs both ranges sorted, and the axes are built ascending.
  return std::includes(outer.begin(), outer.end(), inner.begin(), inner.end());
}

}  // namespace

void fill_rule_table(const JsonValue& rule, std::uint64_t cells, PlacementTable* table) {
  std::vector<RuleLeaf> leaves;
  // Leaves come in evaluation order, the same order evaluate_rule meets them in nested pipelines.
  collect_leaves(rule, kLunar, &leaves);

  // Leaves that read the same inputs share one group.
  std::vector<LeafGroup> groups;
  std::uint64_t first_failure = UINT64_MAX;
  for (const RuleLeaf& leaf : leaves) {
    LeafGroup evaluated;
    std::uint64_t failing_cell = 0;
    // Every leaf is still evaluated after a failure, so the smallest failing cell over all leaves
    // is found.
    if (!evaluate_leaf(leaf, *table, &evaluated, &failing_cell)) {
      first_failure = std::min(first_failure, failing_cell);
      continue;
    }
    // Once any leaf has failed, no residues are needed.
    if (first_failure != UINT64_MAX) continue;
    auto same = std::find_if(groups.begin(), groups.end(), [&](const LeafGroup& g) { return g.axes == evaluated.axes; });
    if (same == groups.end()) {
      groups.push_back(std::move(evaluated));
    } else {
      // Equal axes mean equal layouts, so residues add cell by cell.
      for (std::size_t c = 0; c < same->residues.size(); ++c)
        same->residues[c] = static_cast<std::uint8_t>((same->residues[c] + evaluated.residues[c]) % 12);
    }
  }
  // Cell-by-cell evaluation would stop at the first failing cell, which is the smallest failing
  // cell over all leaves.
  if (first_failure != UINT64_MAX) {
    // The whole rule at that cell fails as the cell-by-cell compilation
    // would: its first failing leaf in evaluation order throws.
    std::vector<std::uint8_t> values(table->inputs.size(), 0);
    std::uint64_t rest = first_failure;
    for (std::size_t j = values.size(); j-- > 0;) {
      const std::uint64_t radix = input_source_radix(table->inputs[j]);
      values[j] = static_cast<std::uint8_t>(rest % radix);
      rest /= radix;
    }
    // Called for its exception: the rule fails at this cell, so evaluate_rule throws the
    // RuleLoadError of the first failing leaf in order.
    evaluate_rule(rule, kLunar, table->inputs, values);
    throw std::logic_error("compiled rule passed at its failing cell");  // unreachable: the leaf failed there
  }

  // Groups whose inputs lie within a larger group's fold into it; fewer
  // groups, fewer adds per cell.
  std::sort(groups.begin(), groups.end(), [](const LeafGroup& x, const LeafGroup& y) { return x.axes.size() > y.axes.size(); });
  // Groups are taken largest first, so each group folds into a kept group that covers its axes; a
  // group with no axes, from constants, folds into the first kept one. Addition modulo 12 makes
  // the result independent of which covering group receives it.
  std::vector<LeafGroup> kept;
  for (LeafGroup& group : groups) {
    auto outer = std::find_if(kept.begin(), kept.end(), [&](const LeafGroup& k) { return includes(k.axes, group.axes); });
    if (outer == kept.end()) {
      kept.push_back(std::move(group));
    } else {
      fold_group(group, *table, &*outer);
    }
  }

  // Each group's stride along every table input, 0 for inputs it does not read.
  const std::size_t count = table->inputs.size();
  std::vector<std::uint64_t> radices(count);
  for (std::size_t j = 0; j < count; ++j) radices[j] = input_source_radix(table->inputs[j]);
  // Each group's own mixed-radix strides, with its last axis fastest, are placed at its table
  // axes.
  std::vector<std::vector<std::uint64_t>> group_strides(kept.size(), std::vector<std::uint64_t>(count, 0));
  for (std::size_t g = 0; g < kept.size(); ++g) {
    std::uint64_t stride = 1;
    for (std::size_t k = kept[g].axes.size(); k-- > 0;) {
      group_strides[g][kept[g].axes[k]] = stride;
      stride *= radices[kept[g].axes[k]];
    }
  }

  // One position per cell. An empty pipeline leaves no groups and every position at 0, matching
  // evaluate_rule's sum of 0.
  table->positions.resize(static_cast<std::size_t>(cells));
  std::vector<std::uint64_t> values(count, 0);
  std::vector<std::uint64_t> index(kept.size(), 0);
  for (std::uint64_t i = 0; i < cells; ++i) {
    unsigned sum = 0;
    for (std::size_t g = 0; g < kept.size(); ++g) sum += kept[g].residues[index[g]];
    table->positions[i] = static_cast<std::uint8_t>(sum % 12);
    // Next combination, last input fastest.
    for (std::size_t j = count; j-- > 0;) {
      // Advancing input j adds each group's stride for j; on a wrap the full span, stride times
      // radix, is taken back before the carry. With radices 12 and 2 and a group on input 0, cells
      // 0 and 1 read index 0 and cell 2 reads index 1.
      ++values[j];
      for (std::size_t g = 0; g < kept.size(); ++g) index[g] += group_strides[g][j];
      if (values[j] < radices[j]) break;
      for (std::size_t g = 0; g < kept.size(); ++g) index[g] -= group_strides[g][j] * radices[j];
      values[j] = 0;
    }
  }
}

// fill_rule_table relies on the inputs and strides that plan_rule_table just set. Each position is
// the residue in 0..11 of evaluate_rule at that cell's values.
PlacementTable compile_rule_table(const JsonValue& rule) {
  std::uint64_t cells = 0;
  PlacementTable table = plan_rule_table(rule, &cells);
  fill_rule_table(rule, cells, &table);
  return table;
}

}  // namespace quaven::ziwei::detail
