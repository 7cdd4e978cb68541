// Merging rule modules into a copy of a catalog snapshot. Everything a
// module contributes is filed under its label as the option name; the base
// snapshot is never changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "ziwei_astrology/engine/compiled_tables.h"
#include "ziwei_astrology/engine/placement_table.h"
#include "ziwei_astrology/engine/star_registry.h"
#include "ziwei_astrology/rules/catalog_snapshot.h"
#include "ziwei_astrology/rules/rule_module.h"
#include "ziwei_astrology/rules/selection.h"

namespace quaven::ziwei {

// A new snapshot: `base` (not null) with every module of `ruleset` added in
// list order, checked for the life stages and compiled once for `selection`.
// Keeps the base's profile path and generation. Throws RuleLoadError whose
// file part is the module's label (the profile path for the life-stage and
// compilation checks); StarRegistry::add_star errors and std::bad_alloc pass
// through.
std::shared_ptr<const detail::ZiweiCatalogSnapshot> merge_rule_modules(
    const std::shared_ptr<const detail::ZiweiCatalogSnapshot>& base, const ZiweiRuleset& ruleset,
    const ZiweiSelection& selection);

// Files `table` under (star_key, label). An existing entry is never replaced:
// RuleLoadError(label, "<component>.<star_key>", "option '<label>' already exists").
void add_module_placement(std::unordered_map<std::string, PlacementTable>& variants, const std::string& label,
                          const std::string& component, const std::string& star_key, PlacementTable table);

// The same for a brightness row.
void add_module_brightness(std::unordered_map<std::string, BrightnessRow>& variants, const std::string& label,
                           const std::string& component, const std::string& star_key, const BrightnessRow& row);

// The id `ref` names in `registry`. Numeric ids must be below
// `base_star_count`: the ids of module stars depend on which modules are
// merged, so those stars may only be named by key. Errors are
// RuleLoadError(label, key_path, ...).
StarId resolve_star_ref(const StarRef& ref, const StarRegistry& registry, std::uint64_t base_star_count,
                        const std::string& label, const std::string& key_path);

}  // namespace quaven::ziwei
