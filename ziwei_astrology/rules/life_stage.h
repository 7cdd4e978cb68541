// The twelve life-stage stars, which share one placement option.
#pragma once

#include <array>
#include <string_view>

namespace quaven::ziwei {

// In the order of the cycle.
constexpr std::array<std::string_view, 12> kLifeStageKeys = {
    "changsheng", "muyu", "guandai", "linguan", "diwang", "shuai",
    "bing",       "si",   "mu",      "jue",     "tai",    "yang"};

// Exact, case-sensitive match of the whole key.
bool is_life_stage_key(std::string_view key) noexcept;

}  // namespace quaven::ziwei
