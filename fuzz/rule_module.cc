// One JSON document of a rule module through the module loader, rule
// language included. The first byte picks the document; a module that loads
// is merged into a small catalog and compiled with its label selected.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ziwei_astrology/rules/catalog_loader.h"
#include "ziwei_astrology/rules/catalog_test_profile.h"
#include "ziwei_astrology/rules/module_documents.h"
#include "ziwei_astrology/rules/json_reader.h"
#include "ziwei_astrology/rules/module_merge.h"
#include "ziwei_astrology/rules/rule_errors.h"
#include "ziwei_astrology/rules/rule_language.h"
#include "ziwei_astrology/rules/selection.h"

namespace {

using namespace quaven::ziwei;

// Loads the small profile once into a static snapshot. The static folder outlives it, and every
// call returns the same shared snapshot.
std::shared_ptr<const detail::ZiweiCatalogSnapshot> small_catalog() {
  static const testing::TempFolder folder;
  static const auto snapshot = load_catalog_snapshot(testing::write_small_profile(folder));
  return snapshot;
}

// The table as each cell's own evaluation gives it, or the first message.
std::string cell_by_cell(const detail::JsonValue& rule, const PlacementTable& plan, std::uint64_t cells) {
  std::string out;
  std::vector<std::uint8_t> values(plan.inputs.size());
  try {
    for (std::uint64_t i = 0; i < cells; ++i) {
      for (std::size_t j = 0; j < values.size(); ++j)
        values[j] = static_cast<std::uint8_t>(i / plan.strides[j] % input_source_radix(plan.inputs[j]));
      // The result is taken mod 12 and a negative remainder is raised by 12, so -1 becomes 11.
      // Each cell is then stored as one char holding 0..11.
      const std::int32_t r = detail::evaluate_rule(rule, "lunar", plan.inputs, values) % 12;
      out += static_cast<char>(r < 0 ? r + 12 : r);
    }
  } catch (const RuleLoadError& error) {
    // An evaluation error turns the whole reading into its message, in the same form the compiled
    // side uses for its own error.
    return std::string("error: ") + error.what();
  }
  return out;
}

// Small rules compile to what the cell-by-cell reading gives.
void check_compiled_form(const std::string& text) {
  detail::JsonValue document;
  try {
    document = detail::parse_json(text);
  } catch (const std::exception&) {
    return;
  }
  // Only an array is checked, and each element without a rule is skipped.
  if (!document.is_array()) return;
  for (const detail::JsonValue& star : document.as_array()) {
    if (!star.contains("rule")) continue;
    const detail::JsonValue& rule = star.at("rule");
    std::uint64_t cells = 0;
    PlacementTable plan;
    try {
      // Rules whose plan is refused, or that need more than 4096 cells, are left to the loader
      // alone.
      plan = detail::plan_rule_table(rule, &cells);
    } catch (const RuleLoadError&) {
      continue;
    }
    if (cells > 4096) continue;
    std::string compiled;
    try {
      for (const std::uint8_t cell : detail::compile_rule_table(rule).positions) compiled += static_cast<char>(cell);
    } catch (const RuleLoadError& error) {
      compiled = std::string("error: ") + error.what();
    }
    // The compiled cells, or the error message, must match the cell-by-cell reading exactly.
    if (compiled != cell_by_cell(rule, plan, cells)) __builtin_trap();
  }
}

}  // namespace

// The first byte picks which of the five module documents the text fills. Only the stars and flow
// documents (0 and 1 mod 5) also get the compiled-form check.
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
  if (data[0] % 5 < 2) check_compiled_form(text);
  ZiweiRuleset ruleset;
  try {
    // A module that the ruleset refuses ends the run.
    ruleset = ZiweiRuleset().with_json_module(source);
  } catch (const std::exception&) {
    return 0;
  }
  ZiweiSelection selected;
  selected.placement_default = selected.brightness_default = selected.sihua_default = "fuzz";
  selected.masters = selected.longevity = "fuzz";
  // The merge runs twice: once with the default selection, and once with every listed slot naming
  // the fuzz module. Merge errors are swallowed.
  for (const ZiweiSelection& selection : {ZiweiSelection(), selected}) {
    try {
      merge_rule_modules(small_catalog(), ruleset, selection);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
