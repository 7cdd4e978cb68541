#include "ziwei_astrology/rules/life_stage.h"

#include "ziwei_astrology/rules/rule_errors.h"

namespace quaven::ziwei {

bool is_life_stage_key(std::string_view key) noexcept {
  for (std::string_view stage : kLifeStageKeys)
    if (stage == key) return true;
  return false;
}

void validate_life_stage_variants(const std::string& file,
                                  const std::unordered_map<std::string, PlacementTable>& variants) {
  // A variant key names one star and one option, so each count is the
  // number of distinct life-stage stars under that option.
  std::unordered_map<std::string_view, std::size_t> stages_per_option;
  for (const auto& variant : variants) {
    const std::string_view key = variant.first;
    const std::size_t feed = key.find('\n');
    if (feed == std::string_view::npos)
      throw RuleLoadError(file, "placements", "internal longevity variant key is malformed");
    if (is_life_stage_key(key.substr(0, feed))) ++stages_per_option[key.substr(feed + 1)];
  }
  for (const auto& option : stages_per_option)
    if (option.second != kLifeStageKeys.size())
      throw RuleLoadError(file, "placements",
                          "option '" + std::string(option.first) + "' must define every one of the 12 life stages");
}

}  // namespace quaven::ziwei
