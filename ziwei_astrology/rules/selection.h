// Option selection: which variant of every rule a context uses, and its
// compilation into the tables the chart engine consumes.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "ziwei_astrology/engine/compiled_tables.h"

namespace quaven::ziwei {

namespace detail {
struct ZiweiCatalogSnapshot;
}

using OptionMap = std::unordered_map<std::string, std::string>;

// Option names per rule component; an empty string means "not given". The
// same record holds a caller's selection, a catalog's defaults and the
// effective selection that compilation reports back.
struct ZiweiSelection {
  std::string placement_default;   // every star without a `placement` entry, except
                                   // life-stage stars and module stars
  std::string brightness_default;  // every star without a `brightness` entry, except module stars
  std::string sihua_default;       // every stem without a `sihua` entry
  std::string masters;             // the life and body master tables
  std::string longevity;           // shared by the twelve life-stage stars
  OptionMap placement;             // star key -> option
  OptionMap brightness;            // star key -> option
  OptionMap sihua;                 // stem key -> option
};

// The option for `key`: its entry in `selection` (even when empty), else a
// non-empty `explicit_default`, else its entry in `defaults`, else "option1".
std::string resolve_option(const OptionMap& selection, const std::string& explicit_default,
                           const OptionMap& defaults, const std::string& key);

// The four stars filed under (stem_key, option); throws RuleLoadError with
// key path "<component>.<stem_key>" when there are none.
const SihuaStars& find_sihua_variant(const detail::ZiweiCatalogSnapshot& snapshot, const std::string& component,
                                     const std::string& stem_key, const std::string& option);

// Picks one variant per star, stem and for the masters, and builds validated
// tables fingerprinted for the snapshot's registry. `snapshot` must not be
// null. The outputs are written only on success. Throws RuleLoadError (file
// part: the snapshot's profile path) or std::bad_alloc.
void compile_selection(const std::shared_ptr<const detail::ZiweiCatalogSnapshot>& snapshot,
                       const ZiweiSelection& selection, ZiweiCompiledTables& tables, ZiweiSelection& effective);

}  // namespace quaven::ziwei
