// The twelve life-stage stars, which share one placement option.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ziwei_astrology/engine/placement_table.h"

namespace quaven::ziwei {

// In the order of the cycle.
constexpr std::array<std::string_view, 12> kLifeStageKeys = {
    "changsheng", "muyu", "guandai", "linguan", "diwang", "shuai",
    "bing",       "si",   "mu",      "jue",     "tai",    "yang"};

// Exact, case-sensitive match of the whole key.
bool is_life_stage_key(std::string_view key) noexcept;

// Every option that any life-stage star has a placement variant under must
// exist for all twelve. `variants` is keyed "<star>\n<option>". Throws
// RuleLoadError(file, "placements", ...) for the first option that fails.
void validate_life_stage_variants(const std::string& file,
                                  const std::unordered_map<std::string, PlacementTable>& variants);

}  // namespace quaven::ziwei
