// Loading a star catalog from its profile: the manifest, the rule files it
// names and the catalog's default options, into a checked snapshot.
#pragma once

#include <memory>
#include <string>

#include "ziwei_astrology/engine/star_registry.h"
#include "ziwei_astrology/rules/catalog_snapshot.h"

namespace quaven::ziwei {

// Reads the profile at `profile_path` (UTF-8, used exactly as given) and
// every rule file it names, and proves that the catalog's defaults compile.
// Throws RuleLoadError (RuleFileNotFoundError for a missing file) or
// std::bad_alloc; other failures read "<profile path>: <what>".
std::shared_ptr<const detail::ZiweiCatalogSnapshot> load_catalog_snapshot(const std::string& profile_path);

// The id of a registered star; RuleLoadError(file, key_path, "unknown star
// key '<key>'") otherwise.
StarId require_star_id(const std::string& file, const std::string& key_path, const StarRegistry& registry,
                       const std::string& key);

}  // namespace quaven::ziwei
