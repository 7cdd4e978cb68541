// The frame of a chart: life and body palaces, palace stems, the bureau and
// the branches of ziwei and tianfu. Pure byte arithmetic, no allocation.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "ziwei_astrology/engine/chart_facts.h"

namespace quaven::ziwei {

// Bureau values 0..4; the bureau number is value + 2.
constexpr std::uint8_t kBureauWater2 = 0;
constexpr std::uint8_t kBureauWood3 = 1;
constexpr std::uint8_t kBureauMetal4 = 2;
constexpr std::uint8_t kBureauEarth5 = 3;
constexpr std::uint8_t kBureauFire6 = 4;

// Bureau names as rule modules spell them, by value.
constexpr std::array<std::string_view, 5> kBureauNames = {"water2", "wood3", "metal4", "earth5", "fire6"};

// 0..7 solar pillars (stem, branch) x4, 8..15 lunar pillars, 16 bureau,
// 17 ziwei branch, 18 tianfu branch, 19..30 palace branch by palace index.
using ZiweiAnchors = std::array<std::uint8_t, 31>;

namespace anchor {
constexpr int kSolarPillars = 0;
constexpr int kLunarPillars = 8;
constexpr int kBureau = 16;
constexpr int kZiwei = 17;
constexpr int kTianfu = 18;
constexpr int kPalaces = 19;
}  // namespace anchor

// 0 bureau, 1 ziwei, 2 tianfu, 3 body branch, 4..15 palace branch by palace
// index, 16..27 palace stem by branch.
using CastingAnchors = std::array<std::uint8_t, 28>;

namespace casting_anchor {
constexpr int kBureau = 0;
constexpr int kZiwei = 1;
constexpr int kTianfu = 2;
constexpr int kBody = 3;
constexpr int kPalaces = 4;
constexpr int kStems = 16;
}  // namespace casting_anchor

// Leap-month strategies.
constexpr std::uint8_t kLeapAsRepeatedMonth = 0;
constexpr std::uint8_t kLeapAsFollowingMonth = 1;
constexpr std::uint8_t kLeapSplitAtDay16 = 2;

int resolve_effective_lunar_month(const LunarDate& lunar, std::uint8_t leap_month_strategy,
                                  std::int32_t* year, std::uint8_t* month);

int compute_palace_frame(std::uint8_t month, std::uint8_t day, std::uint8_t hour_branch,
                         std::uint8_t year_stem, std::uint8_t chart_mode, CastingAnchors* out,
                         const std::uint8_t* bureau_override);

int compute_anchors(const ChartFacts& facts, const ChartOptions& options, ZiweiAnchors* out,
                    std::uint8_t* body_branch);

int palace_stems_for_year_stem(std::uint8_t year_stem, std::uint8_t* out /* [12] */);

bool anchors_valid(const ZiweiAnchors& anchors);

ZiweiAnchors anchor_values(const ZiweiAnchors& anchors);

}  // namespace quaven::ziwei
