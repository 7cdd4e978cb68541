/*
 * Turns a caller's option selection and a catalog snapshot into compiled tables, and reports the
 * selection actually used. compile_selection first checks that every key in the selection names a
 * known star or stem. It then walks the star registry by id, resolving placement and brightness
 * options through resolve_option and looking them up by make_variant_key. After the stars come
 * each stem's transformation option and then the master table. The finished tables are
 * fingerprinted and validated, and they are written to the outputs only after every step has
 * succeeded.
 */
#include "ziwei_astrology/rules/selection.h"

#include <utility>

#include "ziwei_astrology/engine/chart_facts.h"
#include "ziwei_astrology/rules/catalog_snapshot.h"
#include "ziwei_astrology/rules/life_stage.h"
#include "ziwei_astrology/rules/rule_errors.h"

namespace quaven::ziwei {
namespace {

// Used when neither the selection nor the catalog defaults name an option.
const std::string kFallbackOption = "option1";
// Passed as the explicit default for module stars; resolve_option skips an empty one, which makes
// it fall through to the catalog defaults.
const std::string kNoDefault;

std::string missing_option(const std::string& option) { return "missing selected option '" + option + "'"; }

// Refuses selection entries that name nothing in this catalog.
void check_selection_keys(const detail::ZiweiCatalogSnapshot& snapshot, const ZiweiSelection& selection) {
  const std::string& file = snapshot.profile_path;
  // find_star_id needs somewhere to write; the id itself is not used.
  StarId unused;
  // A key must be in the registry before the life-stage test runs, so an unknown key always
  // reports "unknown star key".
  for (const auto& entry : selection.placement) {
    if (!snapshot.star_registry.find_star_id(entry.first, &unused))
      throw RuleLoadError(file, "overrides.placement." + entry.first, "unknown star key");
    // Life-stage placements come only from the shared longevity option, so a per-star entry for
    // one of them is refused.
    if (is_life_stage_key(entry.first))
      throw RuleLoadError(file, "overrides.placement." + entry.first,
                          "twelve-life-stage stars must use the longevity option");
  }
  for (const auto& entry : selection.brightness)
    if (!snapshot.star_registry.find_star_id(entry.first, &unused))
      throw RuleLoadError(file, "overrides.brightness." + entry.first, "unknown star key");
  // Only the stem name is checked here; whether a variant exists for it is found later, in
  // find_sihua_variant.
  for (const auto& entry : selection.sihua)
    if (!is_stem_key(entry.first)) throw RuleLoadError(file, "overrides.sihua." + entry.first, "unknown stem key");
}

// Used when the catalog has no master variants or no master option is named. Every branch maps to
// kNoStar.
MasterTable no_masters() {
  MasterTable masters;
  masters.has_masters = 0;
  masters.life_source = kMasterByLifeBranch;
  masters.body_source = kMasterByBoundaryYearBranch;
  masters.life.fill(kNoStar);
  masters.body.fill(kNoStar);
  return masters;
}

}  // namespace

std::string resolve_option(const OptionMap& selection, const std::string& explicit_default,
                           const OptionMap& defaults, const std::string& key) {
  // An entry in the selection wins even when it is empty. For key "b", absent from the selection,
  // explicit default "x" gives "x"; with "" and defaults b->"def" it gives "def"; with neither,
  // "option1".
  if (auto chosen = selection.find(key); chosen != selection.end()) return chosen->second;
  if (!explicit_default.empty()) return explicit_default;
  if (auto fallback = defaults.find(key); fallback != defaults.end()) return fallback->second;
  return kFallbackOption;
}

const SihuaStars& find_sihua_variant(const detail::ZiweiCatalogSnapshot& snapshot, const std::string& component,
                                     const std::string& stem_key, const std::string& option) {
  auto found = snapshot.sihua_variants.find(make_variant_key(stem_key, option));
  if (found == snapshot.sihua_variants.end())
    throw RuleLoadError(snapshot.profile_path, component + "." + stem_key, missing_option(option));
  return found->second;
}

void compile_selection(const std::shared_ptr<const detail::ZiweiCatalogSnapshot>& snapshot_pointer,
                       const ZiweiSelection& selection, ZiweiCompiledTables& tables_out,
                       ZiweiSelection& effective_out) {
  // Dereferenced without a check; callers must pass a non-null snapshot.
  const detail::ZiweiCatalogSnapshot& snapshot = *snapshot_pointer;
  const std::string& file = snapshot.profile_path;
  const StarRegistry& registry = snapshot.star_registry;
  const ZiweiSelection& defaults = snapshot.defaults;

  // Key checks run before any variant lookup, so an unknown key is reported ahead of a missing
  // option.
  check_selection_keys(snapshot, selection);

  ZiweiCompiledTables tables;
  tables.table_version = kCompiledTablesVersion;
  tables.star_count = registry.size();
  tables.natal_count = snapshot.natal_star_count;
  tables.is_natal.resize(tables.star_count);
  // A natal count above the star count fails validation below; keep the
  // reservation from wrapping.
  const std::uint64_t flow_count =
      tables.star_count >= tables.natal_count ? tables.star_count - tables.natal_count : 0;
  // Reserves nothing when the natal count is above the star count, leaving that case to
  // validation.
  tables.placements.natal.reserve(tables.natal_count <= tables.star_count ? tables.natal_count : 0);
  tables.placements.flow.reserve(flow_count);
  tables.brightness.reserve(tables.star_count);
  tables.masters = no_masters();
  ZiweiSelection effective;

  // Longevity has no per-star entry: the selection's value, then the catalog default, then
  // "option1".
  const std::string longevity = !selection.longevity.empty()  ? selection.longevity
                                : !defaults.longevity.empty() ? defaults.longevity
                                                              : kFallbackOption;
  // Registry order fixes table order. Each star's placement joins the natal or flow list by its
  // own flag, so a natal star registered after a flow star still goes to the end of the natal
  // list. Brightness gets one row per id.
  for (std::uint64_t id = 0; id < tables.star_count; ++id) {
    const StarEntry& star = registry.entry_at(static_cast<StarId>(id));
    tables.is_natal[id] = star.is_natal ? 1 : 0;
    // Only natal stars are treated as life stages; a flow star with such a key goes through the
    // ordinary placement path.
    const bool life_stage = star.is_natal && is_life_stage_key(star.key);
    const bool module_star = snapshot.module_star_keys.count(star.key) != 0;

    // Module stars default to their module's label, never to a caller's
    // catch-all default.
    const std::string placement_option =
        life_stage ? longevity
                   : resolve_option(selection.placement, module_star ? kNoDefault : selection.placement_default,
                                    defaults.placement, star.key);
    auto placement = snapshot.placement_variants.find(make_variant_key(star.key, placement_option));
    // Placement is looked up before brightness for each star, and stars go in id order, so the
    // first failing lookup decides the message.
    if (placement == snapshot.placement_variants.end())
      throw RuleLoadError(file, (life_stage ? "longevity." : "placement.") + star.key,
                          missing_option(placement_option));
    (star.is_natal ? tables.placements.natal : tables.placements.flow).push_back(placement->second);
    // Life-stage stars only set the shared longevity option, so the effective placement map lists
    // other stars alone. Without any life-stage star, longevity stays empty.
    if (life_stage)
      effective.longevity = placement_option;
    else
      effective.placement[star.key] = placement_option;

    const std::string brightness_option =
        resolve_option(selection.brightness, module_star ? kNoDefault : selection.brightness_default,
                       defaults.brightness, star.key);
    auto brightness = snapshot.brightness_variants.find(make_variant_key(star.key, brightness_option));
    if (brightness == snapshot.brightness_variants.end())
      throw RuleLoadError(file, "brightness." + star.key, missing_option(brightness_option));
    tables.brightness.push_back(brightness->second);
    effective.brightness[star.key] = brightness_option;
  }

  // Each stem resolves its own option, and the selection's sihua_default covers every stem that
  // has no entry.
  for (std::size_t stem = 0; stem < kStemNames.size(); ++stem) {
    const std::string stem_key(kStemNames[stem]);
    const std::string option = resolve_option(selection.sihua, selection.sihua_default, defaults.sihua, stem_key);
    tables.sihua[stem] = find_sihua_variant(snapshot, "sihua", stem_key, option);
    effective.sihua[stem_key] = option;
  }

  // Without master variants, naming a masters option is an error, while naming none keeps the
  // no-master table. With variants, an empty option from both the selection and the defaults also
  // keeps it.
  if (snapshot.master_variants.empty()) {
    if (!selection.masters.empty())
      throw RuleLoadError(file, "overrides.masters", "masters resource is not available");
  } else {
    const std::string& option = !selection.masters.empty() ? selection.masters : defaults.masters;
    if (!option.empty()) {
      auto masters = snapshot.master_variants.find(option);
      if (masters == snapshot.master_variants.end()) throw RuleLoadError(file, "masters", missing_option(option));
      tables.masters = masters->second;
      effective.masters = option;
    }
  }

  // The fingerprint covers the finished tables together with the registry's fingerprint, tying
  // them to this registry.
  tables.fingerprint = compiled_tables_fingerprint(tables, registry.fingerprint());
  // Validation covers what the lookups cannot, such as a transformation or master naming a flow
  // star, or a flow star reading a natal-only input.
  if (!validate_compiled_tables(tables, registry.size()))
    throw RuleLoadError(file, "compiled_tables", "compiled invariant validation failed");

  // The outputs are assigned only here, so any throw above leaves the caller's tables and
  // effective selection as they were.
  tables_out = std::move(tables);
  effective_out = std::move(effective);
}

}  // namespace quaven::ziwei
