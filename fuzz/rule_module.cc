// One JSON document of a rule module through the module loader, rule
// language included. The first byte picks the document; a module that loads
// is merged into a small catalog and compiled with its label selected.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "ziwei_astrology/rules/catalog_loader.h"
#include "ziwei_astrology/rules/catalog_test_profile.h"
#include "ziwei_astrology/rules/module_documents.h"
#include "ziwei_astrology/rules/module_merge.h"
#include "ziwei_astrology/rules/rule_errors.h"
#include "ziwei_astrology/rules/selection.h"

namespace {

using namespace quaven::ziwei;

std::shared_ptr<const detail::ZiweiCatalogSnapshot> small_catalog() {
  static const testing::TempFolder folder;
  static const auto snapshot = load_catalog_snapshot(testing::write_small_profile(folder));
  return snapshot;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  ZiweiModuleSource source;
  source.label = "fuzz";
  switch (data[0] % 5) {
    case 0: source.stars_json = text; break;
    case 1: source.flow_json = text; break;
    case 2: source.brightness_json = text; break;
    case 3: source.sihua_json = text; break;
    default: source.masters_json = text; break;
  }
  ZiweiRuleset ruleset;
  try {
    ruleset = ZiweiRuleset().with_json_module(source);
  } catch (const std::exception&) {
    return 0;
  }
  ZiweiSelection selected;
  selected.placement_default = selected.brightness_default = selected.sihua_default = "fuzz";
  selected.masters = selected.longevity = "fuzz";
  for (const ZiweiSelection& selection : {ZiweiSelection(), selected}) {
    try {
      merge_rule_modules(small_catalog(), ruleset, selection);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
