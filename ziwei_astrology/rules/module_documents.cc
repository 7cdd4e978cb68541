/*
 * Reads a rule module's JSON documents into a shared ZiweiRuleModuleData. read_module normalizes
 * the label and refuses the reserved ones, then parses the natal star list and the flow star list.
 * Each star's rule is compiled into a PlacementTable under one cell budget per module. Keys are
 * then checked for uniqueness across both lists, and the brightness, sihua and masters documents
 * are read when their text is not empty. Star references are kept as ids or keys without resolving
 * them. load_json_rule_module runs the read through run_guarded, whose second callable turns a
 * message into a RuleLoadError prefixed with the label as the caller gave it.
 */
#include "ziwei_astrology/rules/module_documents.h"

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "ziwei_astrology/engine/chart_facts.h"
#include "ziwei_astrology/rules/json_reader.h"
#include "ziwei_astrology/rules/rule_errors.h"
#include "ziwei_astrology/rules/rule_language.h"

namespace quaven::ziwei {
namespace detail {
namespace {

// One accepted document name and the category code it maps to; several names share a code.
struct CategoryName {
  std::string_view name;
  StarCategory code;
};
// Searched in order by exact, case-sensitive comparison, so "Major" is unknown.
constexpr std::array<CategoryName, 12> kCategoryNames = {{
    {"major", kCategoryMajor},
    {"lucky", kCategoryLucky},
    {"minor", kCategoryMinor},
    {"bad", kCategoryBad},
    {"malefic", kCategoryBad},
    {"cycle", kCategoryCycle},
    {"boshi12", kCategoryCycle},
    {"jiangqian12", kCategoryCycle},
    {"suijian12", kCategoryCycle},
    {"changsheng12", kCategoryCycle},
    {"other", kCategoryOther},
    {"custom", kCategoryOther},
}};

// Throws for any name not in kCategoryNames, quoting the name.
StarCategory category_from_name(const std::string& name) {
  for (const CategoryName& category : kCategoryNames)
    if (category.name == name) return category.code;
  throw RuleLoadError("unknown star category '" + name + "'");
}

// Returns a pointer into the object, valid only while the parsed document lives, or nullptr when
// the member is absent.
const JsonValue* find_member(const JsonObject& object, const std::string& name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &found->second;
}

// "option1" .. "option4" in any letter case name the built-in options.
bool is_reserved_label(const std::string& label) noexcept {
  // Only 7-character labels ending in 1..4 can match. For example, "Option2" has 'O' lowercased
  // and matches, while "option12" (8 characters) and "option0" are free.
  if (label.size() != 7 || label[6] < '1' || label[6] > '4') return false;
  const char* word = "option";
  for (int i = 0; i < 6; ++i) {
    char c = label[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Needs exactly 12 entries, one per branch, each an integer in -1..6 stored as int8. size_context
// is used only in the count message, and value errors just say "brightness".
BrightnessRow read_brightness_row(const JsonArray& values, const std::string& size_context) {
  if (values.size() != 12) throw RuleLoadError(size_context + " must contain 12 values");
  BrightnessRow row{};
  for (std::size_t branch = 0; branch < 12; ++branch) {
    // Non-integral numbers, numbers out of int32 range and non-numbers are refused here, before
    // the range check.
    const std::int32_t level = require_integer(values[branch], "brightness");
    if (level < -1 || level > 6) throw RuleLoadError("brightness must be in -1..6");
    row[branch] = static_cast<std::int8_t>(level);
  }
  return row;
}

// A number becomes an id reference. Any other value has to be a non-empty string and is kept as a
// key, with the id set to kNoStar.
StarRef read_star_ref(const JsonValue& value, const std::string& context) {
  StarRef ref;
  if (value.is_number()) {
    const std::int32_t number = require_integer(value, context);
    // The unsigned cast makes negative numbers huge, so one comparison refuses both negatives and
    // ids at or above kNoStar; for example, -1 becomes 0xFFFFFFFF.
    if (static_cast<std::uint32_t>(number) >= kNoStar)
      throw RuleLoadError(context + " contains an invalid star id");
    ref.by_id = true;
    ref.id = static_cast<StarId>(number);
    return ref;
  }
  ref.id = kNoStar;
  ref.key = require_nonempty_string(value, context);
  return ref;
}

// The cells compiled so far for one module, against both limits.
struct CellBudget {
  // Holds a reference, so the source label must outlive the budget. read_module keeps both in one
  // scope.
  const std::string& label;  // as the caller gave it
  std::uint64_t used = 0;
};

// plan_rule_table gives the table and its cell count. fill_rule_table runs only after both limits
// pass, so an oversize rule is refused before its cells are computed. Checking cells against
// kMaxModuleTableCells - used cannot overflow, because used never passes the module limit. For
// example, four tables of 1,036,800 cells plus one of 1 leave 47,103 cells, and a fifth large
// table is refused with the sum 5,184,001.
PlacementTable compile_star_rule(const JsonValue& rule, const std::string& key, CellBudget* budget) {
  std::uint64_t cells = 0;
  PlacementTable table = plan_rule_table(rule, &cells);
  // budget->label is the unnormalized source label, so these messages match the wrapper's label
  // format.
  const std::string module = "JSON rule module '" + budget->label + "': ";
  if (cells > kMaxRuleTableCells)
    throw RuleLoadError(module + "star '" + key + "': rule table of " + std::to_string(cells) +
                        " cells exceeds the limit of " + std::to_string(kMaxRuleTableCells) + " cells");
  if (cells > kMaxModuleTableCells - budget->used)
    throw RuleLoadError(module + "star '" + key + "': rule tables of " + std::to_string(budget->used + cells) +
                        " cells exceed the module limit of " + std::to_string(kMaxModuleTableCells) + " cells");
  budget->used += cells;
  fill_rule_table(rule, cells, &table);
  return table;
}

// Empty text means the document is absent. The natal and flow lists differ only in the document
// name, the default category, which placement map receives the tables, and that only flow stars
// read their own "brightness".
void parse_star_list(const std::string& text, bool is_natal, ZiweiRuleModuleData* data, CellBudget* budget) {
  if (text.empty()) return;
  const JsonValue document = parse_json(text);
  const JsonArray& list = require_array(document, is_natal ? "starsJson" : "flowJson");
  std::map<std::string, PlacementTable>& placements =
      is_natal ? data->natal_placements : data->flow_placements;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const JsonObject& star = require_object(list[i], "star");
    const JsonValue* key_member = find_member(star, "key");
    // Names the star by its index because no key exists to quote.
    if (key_member == nullptr) throw RuleLoadError("star[" + std::to_string(i) + "].key is required");
    const std::string key = require_nonempty_string(*key_member, "star.key");

    StarDeclaration declaration;
    declaration.key = key;
    declaration.is_natal = is_natal;
    // Natal stars default to Other and flow stars to Cycle. category_given stays false unless a
    // category member is read.
    declaration.category = is_natal ? kCategoryOther : kCategoryCycle;
    const JsonValue* category = find_member(star, "type");
    // "category" is read only when "type" is absent, so an unknown "category" beside a valid
    // "type" is never checked.
    if (category == nullptr) category = find_member(star, "category");
    if (category != nullptr) {
      declaration.category = category_from_name(require_nonempty_string(*category, "star.category"));
      declaration.category_given = true;
    }

    // Every earlier star of this list already has its table.
    if (placements.count(key) != 0) throw RuleLoadError("duplicate star declaration '" + key + "'");
    const JsonValue* rule = find_member(star, "rule");
    if (rule == nullptr) throw RuleLoadError(key + ".rule is required");
    // The declaration is recorded before the rule compiles. A compile failure aborts the whole
    // load, so no half-entered star survives.
    data->stars.push_back(declaration);
    placements.emplace(key, compile_star_rule(*rule, key, budget));

    // Natal stars ignore any "brightness" member, whatever its type.
    if (is_natal) continue;
    if (const JsonValue* brightness = find_member(star, "brightness")) {
      const std::string context = key + ".brightness";
      // The star's own row is stored first; a brightness document read later overwrites it.
      data->brightness[key] = read_brightness_row(require_array(*brightness, context), context);
    }
  }
}

// skip_reserved is set only for the document root, where the four names hold comments, labels or
// subtables. Inside a subtable every member must be a row, so "_comment" there is refused.
void parse_brightness_table(const JsonValue& value, bool skip_reserved, ZiweiRuleModuleData* data) {
  const JsonObject& table = require_object(value, "brightness table");
  // Members come in key byte order, so the first bad row reported is the first by key, not by text
  // position.
  for (const auto& [name, row] : table) {
    if (skip_reserved &&
        (name == "_comment" || name == "flow_stars" || name == "static_stars" || name == "brightness_labels"))
      continue;
    if (!row.is_array()) throw RuleLoadError(name + " brightness must be an array");
    data->brightness[name] = read_brightness_row(row.as_array(), name + " brightness");
  }
}

// Later tables overwrite earlier ones: root rows win over "flow_stars", which
// win over "static_stars", which win over a flow star's own row.
void parse_brightness_document(const std::string& text, ZiweiRuleModuleData* data) {
  // The call order sets precedence, because each table assigns data->brightness[name] over what
  // came before.
  const JsonValue document = parse_json(text);
  const JsonObject& members = require_object(document, "brightnessJson");
  if (const JsonValue* table = find_member(members, "static_stars"))
    parse_brightness_table(*table, false, data);
  if (const JsonValue* table = find_member(members, "flow_stars"))
    parse_brightness_table(*table, false, data);
  parse_brightness_table(document, true, data);
}

// Every top-level key must be a stem known to stem_from_name, with members checked in key order.
// Each stem object needs at least one slot named exactly as in kSihuaSlotNames. Other members, and
// slots in another case, are ignored.
void parse_sihua_document(const std::string& text, ZiweiRuleModuleData* data) {
  const JsonValue document = parse_json(text);
  for (const auto& [stem, value] : require_object(document, "sihuaJson")) {
    if (stem_from_name(stem) < 0) throw RuleLoadError("unknown sihua stem '" + stem + "'");
    const std::string context = "sihua." + stem;
    const JsonObject& slots = require_object(value, context);
    SihuaPatch patch;
    bool any = false;
    // The slot index is the position in both present and refs, so slots keep the order of
    // kSihuaSlotNames.
    for (std::size_t slot = 0; slot < kSihuaSlotNames.size(); ++slot) {
      const JsonValue* star = find_member(slots, kSihuaSlotNames[slot]);
      if (star == nullptr) continue;
      patch.present[slot] = true;
      patch.refs[slot] = read_star_ref(*star, context + "." + kSihuaSlotNames[slot]);
      any = true;
    }
    if (!any) throw RuleLoadError(context + " is empty");
    // A stem's patch replaces any earlier one under the same stem.
    data->sihua[stem] = patch;
  }
}

// The default source depends on the side. Only "lunar" or "solar", matched exactly, overrides it.
// The table must hold keys "0".."11" written as plain decimals, so "00" does not count. Extra keys
// such as "12" are ignored.
void parse_master_side(const JsonValue& value, const std::string& name, bool is_life, MasterSource* source,
                       std::array<StarRef, 12>* table) {
  const JsonObject& side = require_object(value, name);
  *source = is_life ? kMasterByLifeBranch : kMasterByBoundaryYearBranch;
  if (const JsonValue* boundary = find_member(side, "boundary")) {
    const std::string text = require_nonempty_string(*boundary, name + ".boundary");
    if (text == "lunar") {
      *source = kMasterByLunarYearBranch;
    } else if (text == "solar") {
      *source = kMasterBySolarYearBranch;
    } else {
      throw RuleLoadError(name + ".boundary must be 'lunar' or 'solar'");
    }
  }
  const JsonValue* table_member = find_member(side, "table");
  if (table_member == nullptr) throw RuleLoadError(name + ".table is required");
  const JsonObject& branches = require_object(*table_member, name + ".table");
  for (int branch = 0; branch < 12; ++branch) {
    const std::string context = name + ".table." + std::to_string(branch);
    const JsonValue* star = find_member(branches, std::to_string(branch));
    if (star == nullptr) throw RuleLoadError(context + " is required");
    (*table)[branch] = read_star_ref(*star, context);
  }
}

// Each side is parsed only if present, and its has_ flag marks it. Other top-level members are
// ignored.
void parse_masters_document(const std::string& text, ZiweiRuleModuleData* data) {
  const JsonValue document = parse_json(text);
  const JsonObject& members = require_object(document, "mastersJson");
  MasterPatch& masters = data->masters;
  if (const JsonValue* life = find_member(members, "ming_zhu")) {
    parse_master_side(*life, "ming_zhu", true, &masters.life_source, &masters.life);
    masters.has_life = true;
  }
  if (const JsonValue* body = find_member(members, "shen_zhu")) {
    parse_master_side(*body, "shen_zhu", false, &masters.body_source, &masters.body);
    masters.has_body = true;
  }
}

void read_module(const ZiweiModuleSource& source, ZiweiRuleModuleData* data) {
  data->label = normalize_module_label(source.label);
  if (is_reserved_label(data->label))
    throw RuleLoadError("custom JSON label is reserved by a built-in option: " + data->label);
  // Starts from a default MasterPatch so the flags are false and the sources hold their defaults
  // unless a masters document sets them.
  data->masters = MasterPatch();
  // Uses the raw label, not data->label, so limit messages quote it as the caller gave it.
  CellBudget budget{source.label};
  parse_star_list(source.stars_json, true, data, &budget);
  parse_star_list(source.flow_json, false, data, &budget);
  // Catches a key declared in both lists, after both have compiled. Repeats within one list were
  // refused earlier. An error inside the flow list is therefore reported before a cross-list
  // duplicate.
  std::set<std::string> keys;
  for (const StarDeclaration& star : data->stars)
    if (!keys.insert(star.key).second) throw RuleLoadError("duplicate star declaration '" + star.key + "'");
  // Each remaining document is optional and is skipped when its text is empty.
  if (!source.brightness_json.empty()) parse_brightness_document(source.brightness_json, data);
  if (!source.sihua_json.empty()) parse_sihua_document(source.sihua_json, data);
  if (!source.masters_json.empty()) parse_masters_document(source.masters_json, data);
}

}  // namespace
}  // namespace detail

// The data is created here and handed to the module by shared pointer. The first callable reads
// into it, and the second builds the labelled error for failures that run_guarded wraps.
ZiweiRuleModule load_json_rule_module(const ZiweiModuleSource& source) {
  auto data = std::make_shared<detail::ZiweiRuleModuleData>();
  // Content errors carry no label; reader and library errors get the label
  // exactly as the caller gave it.
  detail::run_guarded(
      [&] { detail::read_module(source, data.get()); },
      [&](const std::string& what) { return RuleLoadError("JSON rule module '" + source.label + "': " + what); });
  return ZiweiRuleModule(std::move(data));
}

}  // namespace quaven::ziwei
