/*
 * Builds a new catalog snapshot by copying the base and laying each rule module of a ruleset over
 * the copy, in list order. For each module, the merge first claims the module's label as a fresh
 * option name. It then registers or checks the module's stars and files its placements, brightness
 * rows, transformation patches and master patch under that label. Module stars are added before
 * the tables, so later steps can resolve them by key. The finished copy is checked for life stages
 * and compiled once for the caller's selection, and it is returned only if both checks pass.
 */
#include "ziwei_astrology/rules/module_merge.h"

#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "ziwei_astrology/rules/life_stage.h"
#include "ziwei_astrology/rules/rule_errors.h"

namespace quaven::ziwei {
namespace {

using detail::ZiweiCatalogSnapshot;
using detail::ZiweiRuleModuleData;

// Option used as the starting point of a transformation or master patch when the catalog names no
// default for it.
const std::string kFallbackOption = "option1";

// Message for a (star, label) or label entry that is already filed; the add helpers never
// overwrite an entry.
std::string already_exists(const std::string& label) { return "option '" + label + "' already exists"; }

// Variant keys are built as star or stem key, line feed, label (for example "x\nm"), so the text
// after the first line feed is the option name. Each view points into a key of `variants` and
// lives only as long as that map.
template <typename Value>
void add_options_of(const std::unordered_map<std::string, Value>& variants,
                    std::unordered_set<std::string_view>& options) {
  for (const auto& variant : variants) {
    const std::string_view key = variant.first;
    // Keys with no line feed contribute nothing.
    const std::size_t feed = key.find('\n');
    if (feed != std::string_view::npos) options.insert(key.substr(feed + 1));
  }
}

// Every option name the snapshot files anything under, viewed in its keys.
std::unordered_set<std::string_view> options_in_use(const ZiweiCatalogSnapshot& snapshot) {
  std::unordered_set<std::string_view> options;
  add_options_of(snapshot.placement_variants, options);
  add_options_of(snapshot.brightness_variants, options);
  add_options_of(snapshot.sihua_variants, options);
  // Master variants are keyed by the option name alone, so the whole key is the option.
  for (const auto& variant : snapshot.master_variants) options.insert(variant.first);
  return options;
}

// Registers the module's new stars and checks the ones already present.
// Returns the keys of the new stars.
std::set<std::string> merge_stars(ZiweiCatalogSnapshot& merged, const ZiweiRuleModuleData& module) {
  // Only stars absent from the registry count as new; the returned set drives which stars receive
  // a filler brightness row in merge_brightness.
  const std::string& label = module.label;
  std::set<std::string> new_keys;
  for (const StarDeclaration& star : module.stars) {
    StarId id;
    if (merged.star_registry.find_star_id(star.key, &id)) {
      // A present star keeps its entry and its defaults.
      const StarEntry& entry = merged.star_registry.entry_at(id);
      // A second declaration of a star that is already present, including one added by an earlier
      // module, must keep the scope the star was registered with.
      if (entry.is_natal != star.is_natal) throw RuleLoadError(label, star.key, "cannot change natal/flow scope");
      // The category is compared only when the declaration states one, so omitting it never
      // conflicts.
      if (star.category_given && entry.category != star.category)
        throw RuleLoadError(label, star.key, "cannot replace a catalog star category");
      continue;
    }
    // New ids follow registration order. A star declared in no earlier module therefore gets the
    // next id after every star merged so far.
    merged.star_registry.add_star(star.key, star.category, star.is_natal);
    if (star.is_natal) ++merged.natal_star_count;
    merged.module_star_keys.insert(star.key);
    // New stars default to the module's own options, so a chart places them without any selection.
    // For a star declared by two modules, the first module's label stays the default.
    merged.defaults.placement[star.key] = label;
    merged.defaults.brightness[star.key] = label;
    new_keys.insert(star.key);
  }
  return new_keys;
}

// Runs after merge_stars, so a placement may name a star the same module has just added. `natal`
// picks which declaration list is checked and the error prefix.
void merge_placements(ZiweiCatalogSnapshot& merged, const std::string& label,
                      const std::map<std::string, PlacementTable>& tables, bool natal) {
  for (const auto& [key, table] : tables) {
    StarId id;
    // A natal table for a flow star, or the reverse, is refused with the key path of the table.
    if (!merged.star_registry.find_star_id(key, &id) || merged.star_registry.entry_at(id).is_natal != natal)
      throw RuleLoadError(label, (natal ? "natalPlacements." : "flowPlacements.") + key,
                          natal ? "unknown or non-natal star" : "unknown or non-flow star");
    // The module's table is copied because the id is only known after merging; the stored table
    // carries the resolved star id.
    PlacementTable placed = table;
    placed.star = id;
    add_module_placement(merged.placement_variants, label, "placement", key, std::move(placed));
  }
}

// `new_keys` is taken by value and shrinks as rows are filed, leaving only the new stars that the
// module gave no row.
void merge_brightness(ZiweiCatalogSnapshot& merged, const ZiweiRuleModuleData& module,
                      std::set<std::string> new_keys) {
  const std::string& label = module.label;
  for (const auto& [key, row] : module.brightness) {
    StarId unused;
    if (!merged.star_registry.find_star_id(key, &unused))
      throw RuleLoadError(label, "brightness." + key, "unknown star key");
    add_module_brightness(merged.brightness_variants, label, "brightness", key, row);
    // The module may also give a row for a catalog star; erasing a key that is not new does
    // nothing.
    new_keys.erase(key);
  }
  // New stars without a row get one of kNoBrightness on all 12 branches, because their default
  // brightness option is the label and must exist. For example, tianxi_x with a row and hongluan_x
  // without one yields a filler row only for hongluan_x.
  BrightnessRow none;
  none.fill(kNoBrightness);
  for (const std::string& key : new_keys) add_module_brightness(merged.brightness_variants, label, "brightness", key, none);
}

// Only stems that the patch names get a variant under the label; an unpatched stem has none.
void merge_sihua(ZiweiCatalogSnapshot& merged, const ZiweiRuleModuleData& module, std::uint64_t base_star_count) {
  const std::string& label = module.label;
  for (const auto& [stem_key, patch] : module.sihua) {
    const std::string key_path = "sihua." + stem_key;
    if (!is_stem_key(stem_key)) throw RuleLoadError(label, key_path, "unknown stem key");
    // The patch starts from the catalog's default option for that stem if there is one, otherwise
    // from "option1".
    auto default_option = merged.defaults.sihua.find(stem_key);
    const std::string& base_option =
        default_option != merged.defaults.sihua.end() ? default_option->second : kFallbackOption;
    // Slots the patch leaves out keep the base option's stars; for example, patching only lu of
    // bing keeps quan, ke and ji from the base row.
    SihuaStars stars = find_sihua_variant(merged, "sihua", stem_key, base_option);
    // Scope is not looked at: a flow star here, as in a master patch, fails
    // the tables' validation only when a selection picks the variant.
    for (std::size_t slot = 0; slot < stars.size(); ++slot)
      if (patch.present[slot])
        stars[slot] = resolve_star_ref(patch.refs[slot], merged.star_registry, base_star_count, label, key_path);
    // Refused if the label is already filed for this stem.
    if (!merged.sihua_variants.emplace(make_variant_key(stem_key, label), stars).second)
      throw RuleLoadError(label, key_path, already_exists(label));
  }
}

// Does nothing when the module patches neither side.
void merge_masters(ZiweiCatalogSnapshot& merged, const ZiweiRuleModuleData& module, std::uint64_t base_star_count) {
  const std::string& label = module.label;
  const MasterPatch& patch = module.masters;
  // A module without any master side files nothing under its label.
  if (!patch.has_life && !patch.has_body) return;

  // The side the patch omits is copied from the catalog's default master table, or from "option1"
  // when no default is named.
  const std::string& base_option = merged.defaults.masters.empty() ? kFallbackOption : merged.defaults.masters;
  auto base = merged.master_variants.find(base_option);
  MasterTable table;
  if (base != merged.master_variants.end()) {
    table = base->second;
  } else {
    // With no table to copy from, only a patch that gives both sides can build a complete table.
    if (!patch.has_life || !patch.has_body)
      throw RuleLoadError(label, "masters", "a one-sided master patch requires a catalog master table");
    // A fresh table starts empty; both sides are overwritten below, since both are patched here.
    table.has_masters = 1;
    table.life.fill(kNoStar);
    table.body.fill(kNoStar);
  }
  if (patch.has_life) {
    // A patched side replaces all of its branches together with its source, never single branches.
    table.life_source = patch.life_source;
    for (std::size_t branch = 0; branch < table.life.size(); ++branch)
      table.life[branch] =
          resolve_star_ref(patch.life[branch], merged.star_registry, base_star_count, label, "masters.life");
  }
  if (patch.has_body) {
    table.body_source = patch.body_source;
    for (std::size_t branch = 0; branch < table.body.size(); ++branch)
      table.body[branch] =
          resolve_star_ref(patch.body[branch], merged.star_registry, base_star_count, label, "masters.body");
  }
  // The table is keyed by the label alone, the same key space the option check in
  // merge_rule_modules reads.
  if (!merged.master_variants.emplace(label, table).second)
    throw RuleLoadError(label, "masters", already_exists(label));
}

}  // namespace

// On a duplicate, emplace leaves the existing table unchanged before the error is thrown.
void add_module_placement(std::unordered_map<std::string, PlacementTable>& variants, const std::string& label,
                          const std::string& component, const std::string& star_key, PlacementTable table) {
  if (!variants.emplace(make_variant_key(star_key, label), std::move(table)).second)
    throw RuleLoadError(label, component + "." + star_key, already_exists(label));
}

void add_module_brightness(std::unordered_map<std::string, BrightnessRow>& variants, const std::string& label,
                           const std::string& component, const std::string& star_key, const BrightnessRow& row) {
  if (!variants.emplace(make_variant_key(star_key, label), row).second)
    throw RuleLoadError(label, component + "." + star_key, already_exists(label));
}

// The id range is checked before the base count, so an id past the registry reports "unknown" even
// when it is also past the base count. With a registry of 3 and a base count of 2, id 2 is refused
// as unstable and id 3 as unknown.
StarId resolve_star_ref(const StarRef& ref, const StarRegistry& registry, std::uint64_t base_star_count,
                        const std::string& label, const std::string& key_path) {
  if (ref.by_id) {
    if (ref.id >= registry.size()) throw RuleLoadError(label, key_path, "unknown numeric star id");
    // Ids at or above the base count belong to module stars, whose numbers shift with the set and
    // order of modules merged.
    if (ref.id >= base_star_count)
      throw RuleLoadError(label, key_path,
                          "numeric references to user-added stars are unstable; use the star key instead");
    return ref.id;
  }
  StarId id;
  if (!registry.find_star_id(ref.key, &id)) throw RuleLoadError(label, key_path, "unknown star key '" + ref.key + "'");
  return id;
}

std::shared_ptr<const detail::ZiweiCatalogSnapshot> merge_rule_modules(
    const std::shared_ptr<const detail::ZiweiCatalogSnapshot>& base, const ZiweiRuleset& ruleset,
    const ZiweiSelection& selection) {
  // Working on a copy leaves the base and every holder of it unchanged when a module is refused.
  if (!base) throw std::invalid_argument("rule modules need a catalog snapshot to merge into");
  auto merged = std::make_shared<ZiweiCatalogSnapshot>(*base);
  // Taken before any module is merged, so every module is held to the catalog's star count.
  const std::uint64_t base_star_count = merged->star_registry.size();

  // A module files only under its own label, so the options in use are the
  // base's and the labels merged so far; the views stay valid as long as
  // the base and the ruleset do.
  std::unordered_set<std::string_view> options = options_in_use(*base);
  for (const ZiweiRuleModule& handle : ruleset.modules()) {
    const ZiweiRuleModuleData& module = handle.data();
    const std::string& label = module.label;
    // A label that any base map already uses, or that an earlier module took, is refused before
    // anything of the module is filed.
    if (!options.insert(label).second)
      throw RuleLoadError(label, "option", "the catalog or another module already defines option '" + label + "'");
    // Stars go first so the placement, brightness, transformation and master steps can resolve the
    // module's own stars.
    std::set<std::string> new_keys = merge_stars(*merged, module);
    merge_placements(*merged, label, module.natal_placements, true);
    merge_placements(*merged, label, module.flow_placements, false);
    // Runs after both placement steps; the new keys are moved because merge_brightness consumes
    // them.
    merge_brightness(*merged, module, std::move(new_keys));
    merge_sihua(*merged, module, base_star_count);
    merge_masters(*merged, module, base_star_count);
  }

  // Runs once over all modules, because a label's placements are judged as a whole set of life
  // stages.
  validate_life_stage_variants(merged->profile_path, merged->placement_variants);
  // The merged snapshot must serve the selection it was merged for.
  ZiweiCompiledTables unused_tables;
  ZiweiSelection unused_effective;
  // The compiled tables and effective selection are thrown away; only an exception from this call
  // matters here.
  compile_selection(merged, selection, unused_tables, unused_effective);
  return merged;
}

}  // namespace quaven::ziwei
