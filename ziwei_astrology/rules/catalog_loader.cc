// The catalog loader and the readers of its rule files. Together with
// toml_file.cc this is the only code that reads TOML values.
#include "ziwei_astrology/rules/catalog_loader.h"

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "ziwei_astrology/engine/chart_facts.h"
#include "ziwei_astrology/engine/placement_table.h"
#include "ziwei_astrology/rules/life_stage.h"
#include "ziwei_astrology/rules/rule_errors.h"
#include "ziwei_astrology/rules/selection.h"
#include "ziwei_astrology/rules/toml_document.h"
#include "ziwei_astrology/rules/toml_file.h"

namespace quaven::ziwei {

StarId require_star_id(const std::string& file, const std::string& key_path, const StarRegistry& registry,
                       const std::string& key) {
  StarId id;
  // Every rule reader below resolves its star names here, so a rule can name only stars already
  // registered; this is why load_unguarded fills the registry from the stars file before reading
  // any other rule file.
  if (!registry.find_star_id(key, &id)) throw RuleLoadError(file, key_path, "unknown star key '" + key + "'");
  return id;
}

namespace detail {
namespace {

// Value reads. Their failures are toml11's own errors, which the loader's
// guard prefixes with the profile path.
const std::string& string_member(const TomlDocument& table, const char* key) { return table.at(key).as_string(); }

// Keeps the file's order, one string per element; an element that is not a string stops the read
// with toml11's error rather than being skipped or converted.
std::vector<std::string> string_list(const TomlDocument& value) {
  const auto& array = value.as_array();
  std::vector<std::string> list;
  list.reserve(array.size());
  for (const TomlDocument& element : array) list.push_back(element.as_string());
  return list;
}

// A float such as 5.0 is not accepted as an integer, so a shape of [5.0] fails here with toml11's
// error.
std::vector<std::int64_t> integer_list(const TomlDocument& value) {
  const auto& array = value.as_array();
  std::vector<std::int64_t> list;
  list.reserve(array.size());
  for (const TomlDocument& element : array) list.push_back(element.as_integer());
  return list;
}

// Builds the location used in messages, e.g. ("placements", 3) gives "placements[3]", to which
// callers append a member such as ".star".
std::string entry_path(const char* array_key, std::size_t index) {
  return std::string(array_key) + "[" + std::to_string(index) + "]";
}

std::string pair_text(const std::string& first, const std::string& second) {
  return "'" + first + "/" + second + "'";
}

struct CategoryName {
  std::string_view name;
  StarCategory code;
};
// Names match exactly and case-sensitively, so "Major" is unknown; "bad" and "malefic" are two
// spellings of one code, giving seven names for six categories.
constexpr std::array<CategoryName, 7> kCategoryNames = {{
    {"major", kCategoryMajor},
    {"lucky", kCategoryLucky},
    {"minor", kCategoryMinor},
    {"bad", kCategoryBad},
    {"malefic", kCategoryBad},
    {"cycle", kCategoryCycle},
    {"other", kCategoryOther},
}};

// *out is written only on a match, so callers must test the result before reading it.
bool category_from_name(std::string_view name, StarCategory* out) {
  for (const CategoryName& category : kCategoryNames)
    if (category.name == name) {
      *out = category.code;
      return true;
    }
  return false;
}

}  // namespace

// Registers every entry of document[array_key] in file order with the given natal flag, so ids
// follow the order of the lists and of the calls. The key and category are read outside the guard,
// so a missing or non-string member surfaces as toml11's error. Inside the guard an unknown
// category keeps its own '.category' path, while the registry's refusals of a key (empty,
// containing a line feed, duplicate) come back as text and are filed under '<array>[i].key'.
void load_star_list(const std::string& file, const TomlDocument& document, const std::string& array_key,
                    bool natal, StarRegistry& registry) {
  const auto& entries = document.at(array_key).as_array();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string path = entry_path(array_key.c_str(), i);
    const std::string& key = string_member(entries[i], "key");
    const std::string& category = string_member(entries[i], "category");
    run_guarded(
        [&] {
          StarCategory code;
          if (!category_from_name(category, &code))
            throw RuleLoadError(file, path + ".category", "unknown category '" + category + "'");
          registry.add_star(key, code, natal);
        },
        [&](const std::string& text) { return RuleLoadError(file, path + ".key", text); });
  }
}

// An entry without "option" belongs to "option1", so an unnamed entry and one named "option1"
// collide as duplicates; a non-string option is a toml11 error.
std::string entry_option_name(const TomlDocument& entry) {
  if (entry.contains("option")) return entry.at("option").as_string();
  return "option1";
}

// Builds one flat PlacementTable per entry: the star id, one input source and one stride per axis,
// and one branch index per cell, filed under the star key and option name.
void load_placement_rules(const std::string& file, const TomlDocument& document, ZiweiCatalogSnapshot& snapshot) {
  const auto& entries = document.at("placements").as_array();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TomlDocument& entry = entries[i];
    const std::string path = entry_path("placements", i);
    const std::string& star = string_member(entry, "star");
    const std::string option = entry_option_name(entry);
    PlacementTable table;
    table.star = require_star_id(file, path + ".star", snapshot.star_registry, star);
    const std::vector<std::string> inputs = string_list(entry.at("inputs"));
    const std::vector<std::int64_t> shape = integer_list(entry.at("shape"));
    // Every later step indexes inputs and shape by the same j, so an empty list or unequal lengths
    // are refused, e.g. two inputs with shape [10, 12, 1].
    if (inputs.empty() || shape.size() != inputs.size())
      throw RuleLoadError(file, path, "inputs/shape must have the same non-zero dimensions");

    // Last axis first: it varies fastest and has stride 1.
    const std::size_t axes = inputs.size();
    table.inputs.resize(axes);
    table.strides.resize(axes);
    std::uint64_t cells = 1;
    // "j-- > 0" counts down from axes - 1 to 0 without wrapping the unsigned index. For inputs
    // [solar.year_stem, solar.year_branch] with radices 10 and 12, axis 1 gets stride 1 and cells
    // becomes 12, then axis 0 gets stride 12 and cells becomes 120, so stem s and branch b use
    // cell s * 12 + b.
    for (std::size_t j = axes; j-- > 0;) {
      RuleInputSource code;
      // Because axes are visited last first, a bad shape on a later axis is reported before an
      // unknown name on an earlier one: inputs ["nosuch", "solar.year_branch"] with shape [12, 10]
      // fails on shape entry 1.
      if (!input_source_from_name(inputs[j], &code))
        throw RuleLoadError(file, path + ".inputs[" + std::to_string(j) + "]",
                            "unknown input source '" + inputs[j] + "'");
      table.inputs[j] = code;
      const std::uint64_t radix = input_source_radix(code);
      // Each shape entry must equal the radix its source reports, e.g. 10 for solar.year_stem.
      // Testing shape[j] < 1 first keeps a negative entry such as -2 from being cast to unsigned,
      // and since radix then equals a positive shape it is at least 1 for the division below.
      if (shape[j] < 1 || static_cast<std::uint64_t>(shape[j]) != radix)
        throw RuleLoadError(file, path + ".shape",
                            "shape entry " + std::to_string(j) + " expected " + std::to_string(radix) +
                                ", actual " + std::to_string(shape[j]));
      // The stride of axis j is the product of the radices of all later axes, so it is stored
      // before cells takes in this axis.
      table.strides[j] = cells;
      // Tests cells * radix against the 64-bit maximum without overflowing, via integer division;
      // fourteen axes of 30 and 33 reach 990^7, about 9.3e20, and stop here.
      if (cells > std::numeric_limits<std::uint64_t>::max() / radix)
        throw RuleLoadError(file, path, "flattened table size overflows size_t");
      cells *= radix;
    }

    const std::vector<std::int64_t> positions = integer_list(entry.at("positions"));
    // One position per cell is required, e.g. 5 for a single anchor.bureau axis of shape [5]; a
    // shorter or longer list is refused, not padded or cut.
    if (positions.size() != cells)
      throw RuleLoadError(file, path + ".positions",
                          "expected " + std::to_string(cells) + " positions, actual " +
                              std::to_string(positions.size()));
    table.positions.resize(positions.size());
    for (std::size_t k = 0; k < positions.size(); ++k) {
      // The range check makes the narrowing cast to uint8_t lossless and reports the first bad
      // entry by its index.
      if (positions[k] < 0 || positions[k] > 11)
        throw RuleLoadError(file, path + ".positions",
                            "entry " + std::to_string(k) + " expected branch index 0..11, actual " +
                                std::to_string(positions[k]));
      table.positions[k] = static_cast<std::uint8_t>(positions[k]);
    }

    // try_emplace keeps the first table of a star/option pair; the later entry is reported by its
    // own index.
    if (!snapshot.placement_variants.try_emplace(make_variant_key(star, option), std::move(table)).second)
      throw RuleLoadError(file, path, "duplicate star/option entry " + pair_text(star, option));
  }
}

// Each entry gives one value per branch, 12 in all, each in -1..6, filed under the star key and
// option name.
void load_brightness_rules(const std::string& file, const TomlDocument& document, ZiweiCatalogSnapshot& snapshot) {
  const auto& entries = document.at("brightness").as_array();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TomlDocument& entry = entries[i];
    const std::string path = entry_path("brightness", i);
    const std::string& star = string_member(entry, "star");
    const std::string option = entry_option_name(entry);
    require_star_id(file, path + ".star", snapshot.star_registry, star);  // filed by key, not id
    const std::vector<std::int64_t> values = integer_list(entry.at("values"));
    if (values.size() != 12)
      throw RuleLoadError(file, path, "expected 12 entries, actual " + std::to_string(values.size()));
    BrightnessRow row;
    for (std::size_t branch = 0; branch < 12; ++branch) {
      // The range message names no entry, so 7 or -2 at any branch gives the same text; after the
      // check the cast to int8_t is lossless.
      if (values[branch] < -1 || values[branch] > 6)
        throw RuleLoadError(file, path, "brightness values must be in -1..6");
      row[branch] = static_cast<std::int8_t>(values[branch]);
    }
    if (!snapshot.brightness_variants.try_emplace(make_variant_key(star, option), row).second)
      throw RuleLoadError(file, path, "duplicate star/option entry " + pair_text(star, option));
  }
}

// The stem is checked before the option and the star members are read, so an entry with stem "Jia"
// fails on the stem even when its option is not a string.
void load_sihua_rules(const std::string& file, const TomlDocument& document, ZiweiCatalogSnapshot& snapshot) {
  static const char* const kRoles[4] = {"lu", "quan", "ke", "ji"};  // SihuaStars order
  const auto& entries = document.at("sihua").as_array();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TomlDocument& entry = entries[i];
    const std::string path = entry_path("sihua", i);
    const std::string& stem = string_member(entry, "stem");
    if (!is_stem_key(stem)) throw RuleLoadError(file, path + ".stem", "unknown stem key '" + stem + "'");
    const std::string option = entry_option_name(entry);
    SihuaStars stars;
    // Slot order follows kRoles, so lu = lucun, quan = ziwei, ke = tianfu, ji = qingyang with ids
    // 2, 0, 1, 3 yields SihuaStars {2, 0, 1, 3}; a bad star is reported under its role's path,
    // such as "sihua[0].quan".
    for (std::size_t role = 0; role < 4; ++role)
      stars[role] = require_star_id(file, path + "." + kRoles[role], snapshot.star_registry,
                                    string_member(entry, kRoles[role]));
    if (!snapshot.sihua_variants.try_emplace(make_variant_key(stem, option), stars).second)
      throw RuleLoadError(file, path, "duplicate stem/option entry " + pair_text(stem, option));
  }
}

// Master tables are filed under the option name alone, not under a star or stem key.
void load_master_rules(const std::string& file, const TomlDocument& document, ZiweiCatalogSnapshot& snapshot) {
  const auto& entries = document.at("masters").as_array();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TomlDocument& entry = entries[i];
    const std::string path = entry_path("masters", i);
    const std::string option = entry_option_name(entry);
    const std::vector<std::string> life = string_list(entry.at("life"));
    const std::vector<std::string> body = string_list(entry.at("body"));
    if (life.size() != 12 || body.size() != 12)
      throw RuleLoadError(file, path, "life and body tables must each contain 12 star keys");
    MasterTable masters;
    // The life and body sources are fixed here; the file has no member to choose others.
    masters.has_masters = 1;
    masters.life_source = kMasterByLifeBranch;
    masters.body_source = kMasterByBoundaryYearBranch;
    // Life and body are resolved branch by branch, so an unknown body key at branch 0 is reported
    // before an unknown life key at branch 1.
    for (std::size_t branch = 0; branch < 12; ++branch) {
      masters.life[branch] = require_star_id(file, path + ".life", snapshot.star_registry, life[branch]);
      masters.body[branch] = require_star_id(file, path + ".body", snapshot.star_registry, body[branch]);
    }
    if (!snapshot.master_variants.try_emplace(option, masters).second)
      throw RuleLoadError(file, path, "duplicate option '" + option + "'");
  }
}

// Tells whether the manifest's member `component` is really its own rule array, which happens when
// the manifest names itself as its sihua_rules or brightness_rules file; only an array member of
// those two components can qualify. The comparison is on path strings: the raw name or its
// resolved form must equal profile_path exactly, so "main.toml" and "<dir>/main.toml" match a
// profile at "<dir>/main.toml" but "./main.toml" does not.
bool refers_to_profile(const std::string& profile_path, const TomlDocument& manifest, const std::string& component,
                       toml::value_t member_type) {
  if (member_type != toml::value_t::array) return false;
  const char* rules_key = component == "sihua"        ? "sihua_rules"
                          : component == "brightness" ? "brightness_rules"
                                                      : nullptr;
  if (rules_key == nullptr || !manifest.contains(rules_key)) return false;
  const std::string& rule_path = manifest.at(rules_key).as_string();
  return rule_path == profile_path || resolve_rule_path(profile_path, rule_path) == profile_path;
}

// check_manifest_defaults has already required any [defaults] entry to be a string before
// fill_defaults calls this.
std::string default_option_for(const TomlDocument& manifest, const std::string& component) {
  if (manifest.contains("defaults")) {
    const TomlDocument& defaults = manifest.at("defaults");
    if (defaults.contains(component)) return defaults.at(component).as_string();
  }
  return "option1";
}

// A per-key entry in the manifest's component table wins over the component default, e.g.
// [placement] lucun = "zhongzhou" gives lucun "zhongzhou" and ziwei "option1". A member that is
// not a table, such as the manifest's own brightness array, is ignored; a non-string value is a
// toml11 error.
std::string profile_option_for(const TomlDocument& manifest, const std::string& component, const std::string& key) {
  std::string option = default_option_for(manifest, component);
  if (manifest.contains(component)) {
    const TomlDocument& member = manifest.at(component);
    if (member.is_table() && member.contains(key)) return member.at(key).as_string();
  }
  return option;
}

namespace {

constexpr std::array<std::string_view, 5> kRuleComponents = {"placement", "brightness", "sihua", "longevity",
                                                             "masters"};

bool is_rule_component(std::string_view name) {
  for (std::string_view component : kRuleComponents)
    if (component == name) return true;
  return false;
}

// Checks only the shape of [defaults] and that a masters default has master rules to choose from;
// whether the named option exists is left to the compile check at the end of load_unguarded.
void check_manifest_defaults(const std::string& profile_path, const TomlDocument& manifest,
                             const ZiweiCatalogSnapshot& snapshot) {
  if (!manifest.contains("defaults")) return;
  const TomlDocument& defaults = manifest.at("defaults");
  if (!defaults.is_table()) throw RuleLoadError(profile_path, "defaults", "expected an option-default table");
  for (const auto& member : defaults.as_table()) {
    const std::string path = "defaults." + member.first;
    if (!is_rule_component(member.first)) throw RuleLoadError(profile_path, path, "unknown rule component");
    if (!member.second.is_string()) throw RuleLoadError(profile_path, path, "expected a string option name");
    if (member.first == "masters" && snapshot.master_variants.empty())
      throw RuleLoadError(profile_path, path, "masters resource is not available");
  }
}

// The manifest's selection table of `component`, or null when it has none
// or the member is the manifest's own rule array.
const TomlDocument* selection_table(const std::string& profile_path, const TomlDocument& manifest,
                                    const std::string& component) {
  if (!manifest.contains(component)) return nullptr;
  const TomlDocument& member = manifest.at(component);
  // Any non-table member other than the manifest's own rule array is refused, including an array
  // when the manifest is not the named rule file.
  if (refers_to_profile(profile_path, manifest, component, member.type())) return nullptr;
  if (!member.is_table()) throw RuleLoadError(profile_path, component, "expected an option-selection table");
  return &member;
}

// Only the keys are checked here; a non-string value fails later in fill_defaults and an unknown
// option name in the compile check. Life-stage stars may take a brightness selection but not a
// placement one.
void check_manifest_star_selection(const std::string& profile_path, const TomlDocument& manifest,
                                   const std::string& component, const StarRegistry& registry) {
  const TomlDocument* table = selection_table(profile_path, manifest, component);
  if (table == nullptr) return;
  for (const auto& member : table->as_table()) {
    StarId unused;
    if (!registry.find_star_id(member.first, &unused))
      throw RuleLoadError(profile_path, component + "." + member.first, "unknown star key");
    if (component == "placement" && is_life_stage_key(member.first))
      throw RuleLoadError(profile_path, component + "." + member.first,
                          "twelve-life-stage stars must use the longevity option");
  }
}

// Sihua selections are keyed by stem, so each key must be a stem key; values are left to the later
// steps.
void check_manifest_stem_selection(const std::string& profile_path, const TomlDocument& manifest) {
  const TomlDocument* table = selection_table(profile_path, manifest, "sihua");
  if (table == nullptr) return;
  for (const auto& member : table->as_table())
    if (!is_stem_key(member.first)) throw RuleLoadError(profile_path, "sihua." + member.first, "unknown stem key");
}

// Gives every registered star, natal and flow, a placement and a brightness option, and every stem
// in kStemNames a sihua option. Masters stays empty when no master rules were loaded, so no option
// is recorded for a resource the catalog lacks.
void fill_defaults(const TomlDocument& manifest, ZiweiCatalogSnapshot& snapshot) {
  ZiweiSelection& defaults = snapshot.defaults;
  for (const StarEntry& star : snapshot.star_registry.entries()) {
    defaults.placement[star.key] = profile_option_for(manifest, "placement", star.key);
    defaults.brightness[star.key] = profile_option_for(manifest, "brightness", star.key);
  }
  for (std::string_view stem : kStemNames) {
    const std::string stem_key(stem);
    defaults.sihua[stem_key] = profile_option_for(manifest, "sihua", stem_key);
  }
  defaults.masters = snapshot.master_variants.empty() ? std::string() : default_option_for(manifest, "masters");
  defaults.longevity = default_option_for(manifest, "longevity");
}

// All required files are parsed and version-checked before the snapshot exists, so none of these
// failures uses a generation number; a parse failure in any rule file is reported ahead of a wrong
// version in another.
std::shared_ptr<const ZiweiCatalogSnapshot> load_unguarded(const std::string& profile_path) {
  const TomlDocument manifest = parse_toml_file(profile_path);
  check_format_version(profile_path, manifest);

  const std::string stars_path = resolve_rule_path(profile_path, string_member(manifest, "stars"));
  const std::string placements_path = resolve_rule_path(profile_path, string_member(manifest, "placement_rules"));
  const std::string brightness_path = resolve_rule_path(profile_path, string_member(manifest, "brightness_rules"));
  const std::string sihua_path = resolve_rule_path(profile_path, string_member(manifest, "sihua_rules"));

  const TomlDocument stars = parse_toml_file(stars_path);
  const TomlDocument placements = parse_toml_file(placements_path);
  const TomlDocument brightness = parse_toml_file(brightness_path);
  const TomlDocument sihua = parse_toml_file(sihua_path);
  check_format_version(stars_path, stars);
  check_format_version(placements_path, placements);
  check_format_version(brightness_path, brightness);
  check_format_version(sihua_path, sihua);

  // From here on a failed load has used up a generation number.
  auto snapshot = std::make_shared<ZiweiCatalogSnapshot>();
  snapshot->profile_path = profile_path;
  snapshot->generation = next_catalog_generation();

  load_star_list(stars_path, stars, "natal_stars", true, snapshot->star_registry);
  // Natal stars are registered first, so ids 0..natal_star_count - 1 are natal and flow stars
  // follow; the count must be taken between the two lists.
  snapshot->natal_star_count = snapshot->star_registry.size();
  load_star_list(stars_path, stars, "flow_stars", false, snapshot->star_registry);

  load_placement_rules(placements_path, placements, *snapshot);
  // An option that defines only some of the twelve life stages, e.g. option2 with only changsheng,
  // is refused as soon as placements are in.
  validate_life_stage_variants(placements_path, snapshot->placement_variants);
  load_brightness_rules(brightness_path, brightness, *snapshot);
  load_sihua_rules(sihua_path, sihua, *snapshot);

  if (manifest.contains("master_rules")) {
    const std::string masters_path = resolve_rule_path(profile_path, string_member(manifest, "master_rules"));
    const TomlDocument masters = parse_toml_file(masters_path);
    check_format_version(masters_path, masters);
    load_master_rules(masters_path, masters, *snapshot);
  }

  // The manifest is checked last because its checks need the full registry and the master
  // variants.
  check_manifest_defaults(profile_path, manifest, *snapshot);
  check_manifest_star_selection(profile_path, manifest, "placement", snapshot->star_registry);
  check_manifest_star_selection(profile_path, manifest, "brightness", snapshot->star_registry);
  check_manifest_stem_selection(profile_path, manifest);
  fill_defaults(manifest, *snapshot);

  // The defaults must compile before anyone sees the snapshot.
  std::shared_ptr<const ZiweiCatalogSnapshot> published = std::move(snapshot);
  ZiweiCompiledTables tables;
  ZiweiSelection effective;
  // The tables and effective selection are discarded; only success matters. An empty selection
  // leaves every choice to the snapshot's defaults, so an option named in the manifest but absent
  // from the rule files fails here, e.g. "<profile>: placement.lucun: missing selected option
  // 'option9'".
  compile_selection(published, ZiweiSelection(), tables, effective);
  return published;
}

}  // namespace
}  // namespace detail

std::shared_ptr<const detail::ZiweiCatalogSnapshot> load_catalog_snapshot(const std::string& profile_path) {
  // Failures reported as text, such as toml11's errors, gain "<profile path>: " in front; a
  // RuleLoadError from a rule reader keeps its own file in front, and a not-found error has no
  // prefix.
  return detail::run_guarded([&] { return detail::load_unguarded(profile_path); },
                             [&](const std::string& text) { return RuleLoadError(profile_path + ": " + text); });
}

}  // namespace quaven::ziwei
