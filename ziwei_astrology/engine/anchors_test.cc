/*
 * Pins the anchor arithmetic with hand-worked cases: leap-month folding under each strategy, the
 * palace frame across modes, overrides and wraparound, ziwei for the first six days of every
 * bureau, and compute_anchors against the same frame. Refusal tests show that bad input returns -1
 * and leaves pre-filled outputs as they were.
 */
#include "ziwei_astrology/engine/anchors.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quaven::ziwei {
namespace {

// Sets only the four date fields the month resolver reads.
LunarDate lunar(std::int32_t year, std::uint8_t month, std::uint8_t day, bool leap) {
  LunarDate d;
  d.lunar_year = year;
  d.lunar_month = month;
  d.lunar_day = day;
  d.lunar_is_leap = leap;
  return d;
}

// Covers the rollovers. Leap 12 under strategy 1 moves to month 1 of the next year. Month 13 folds
// to 12 unless a leap day of 16 or later pushes it into the next year. INT32_MAX is accepted when
// nothing advances.
TEST(ResolveEffectiveLunarMonth, Strategies) {
  struct Case {
    std::int32_t year;
    std::uint8_t month, day;
    bool leap;
    std::uint8_t strategy;
    std::int32_t want_year;
    std::uint8_t want_month;
  } cases[] = {
      {2020, 4, 15, true, 0, 2020, 4},  {2020, 4, 15, true, 1, 2020, 5},
      {2020, 4, 15, true, 2, 2020, 4},  {2020, 4, 16, true, 2, 2020, 5},
      {2020, 4, 16, false, 2, 2020, 4}, {2020, 4, 16, false, 1, 2020, 4},
      {2023, 12, 3, true, 1, 2024, 1},  {2023, 13, 20, false, 2, 2023, 12},
      {2023, 13, 20, true, 2, 2024, 1}, {2147483647, 12, 3, false, 1, 2147483647, 12},
  };
  for (const Case& c : cases) {
    std::int32_t y = 0;
    std::uint8_t m = 0;
    ASSERT_EQ(resolve_effective_lunar_month(lunar(c.year, c.month, c.day, c.leap), c.strategy, &y, &m), 0);
    EXPECT_EQ(y, c.want_year) << int(c.month) << "/" << int(c.day) << " s" << int(c.strategy);
    EXPECT_EQ(m, c.want_month) << int(c.month) << "/" << int(c.day) << " s" << int(c.strategy);
  }
}

// Each call has a single fault; y and m start at 77 and must still read 77 after all of them.
TEST(ResolveEffectiveLunarMonth, RefusalsLeaveOutputs) {
  std::int32_t y = 77;
  std::uint8_t m = 77;
  EXPECT_EQ(resolve_effective_lunar_month(lunar(2147483647, 12, 3, true), 1, &y, &m), -1);
  EXPECT_EQ(resolve_effective_lunar_month(lunar(2020, 0, 3, false), 0, &y, &m), -1);
  EXPECT_EQ(resolve_effective_lunar_month(lunar(2020, 14, 3, false), 0, &y, &m), -1);
  EXPECT_EQ(resolve_effective_lunar_month(lunar(2020, 3, 31, false), 0, &y, &m), -1);
  EXPECT_EQ(resolve_effective_lunar_month(lunar(2020, 3, 0, false), 0, &y, &m), -1);
  EXPECT_EQ(resolve_effective_lunar_month(lunar(2020, 3, 3, false), 3, &y, &m), -1);
  LunarDate odd = lunar(2020, 3, 3, false);
  const std::uint8_t two = 2;
  // Puts the byte 2 into the bool, which the resolver must refuse by reading the raw byte.
  std::memcpy(&odd.lunar_is_leap, &two, 1);
  EXPECT_EQ(resolve_effective_lunar_month(odd, 0, &y, &m), -1);
  EXPECT_EQ(y, 77);
  EXPECT_EQ(m, 77);
  EXPECT_EQ(resolve_effective_lunar_month(lunar(2020, 3, 3, false), 0, nullptr, &m), -1);
  EXPECT_EQ(resolve_effective_lunar_month(lunar(2020, 3, 3, false), 0, &y, nullptr), -1);
}

struct FrameCase {
  std::uint8_t month, day, hour, year_stem, mode;
  // -1 means no override; any other value is passed as the bureau byte.
  int override_bureau;  // -1: none
  std::uint8_t body, life, bureau, ziwei, tianfu;
};

// Case 1: body and life are both 2, stem 2 gives class 2 and so fire6, and day 1 pads by 5 to give
// ziwei 9 and tianfu 7. Mode 2 moves life to 4 and the bureau to wood3. The override row forces
// earth5, where 15 divides by 5 to give q 3, ziwei 4 and tianfu 0.
TEST(ComputePalaceFrame, WorkedExamples) {
  const FrameCase cases[] = {
      {1, 1, 0, 0, 0, -1, 2, 2, kBureauFire6, 9, 7},
      {1, 1, 0, 0, 2, -1, 2, 4, kBureauWood3, 4, 0},
      {5, 15, 3, 4, 0, -1, 9, 3, kBureauWater2, 8, 8},
      {5, 15, 3, 4, 1, -1, 9, 9, kBureauWood3, 6, 10},
      {5, 15, 3, 4, 0, 3, 9, 3, kBureauEarth5, 4, 0},
  };
  for (const FrameCase& c : cases) {
    CastingAnchors out{};
    const std::uint8_t override_byte = static_cast<std::uint8_t>(c.override_bureau);
    ASSERT_EQ(compute_palace_frame(c.month, c.day, c.hour, c.year_stem, c.mode, &out,
                                   c.override_bureau < 0 ? nullptr : &override_byte),
              0);
    SCOPED_TRACE(testing::Message() << int(c.month) << "/" << int(c.day) << " h" << int(c.hour) << " m"
                                    << int(c.mode));
    EXPECT_EQ(out[casting_anchor::kBody], c.body);
    EXPECT_EQ(out[casting_anchor::kPalaces], c.life);
    EXPECT_EQ(out[casting_anchor::kBureau], c.bureau);
    EXPECT_EQ(out[casting_anchor::kZiwei], c.ziwei);
    EXPECT_EQ(out[casting_anchor::kTianfu], c.tianfu);
    // Every palace must step one branch back from life; adding 12 keeps the expected value
    // non-negative.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(out[casting_anchor::kPalaces + i], (c.life + 12 - i) % 12);
  }
}

TEST(ComputePalaceFrame, StemsByBranchForJiaYear) {
  CastingAnchors out{};
  ASSERT_EQ(compute_palace_frame(1, 1, 0, 0, 0, &out, nullptr), 0);
  // Branches 2..11 take stems 2..9 and then 0 and 1, while branches 0 and 1 repeat the stems 2 and
  // 3.
  const std::uint8_t stems[12] = {2, 3, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1};
  for (int b = 0; b < 12; ++b) EXPECT_EQ(out[casting_anchor::kStems + b], stems[b]) << b;
}

TEST(ComputePalaceFrame, ZiweiByBureauForDays1To6) {
  // Rows by bureau value, columns days 1..6.
  const std::uint8_t want[5][6] = {
      {1, 2, 2, 3, 3, 4},     // water2
      {4, 1, 2, 5, 2, 3},     // wood3
      {11, 4, 1, 2, 0, 5},    // metal4
      {6, 11, 4, 1, 2, 7},    // earth5
      {9, 6, 11, 4, 1, 2},    // fire6
  };
  // The loop variable doubles as the override byte, so every bureau value 0..4 is covered.
  for (std::uint8_t bureau = 0; bureau < 5; ++bureau) {
    for (std::uint8_t day = 1; day <= 6; ++day) {
      CastingAnchors out{};
      ASSERT_EQ(compute_palace_frame(1, day, 0, 0, 0, &out, &bureau), 0);
      EXPECT_EQ(out[casting_anchor::kZiwei], want[bureau][day - 1]) << "bureau " << int(bureau) << " day " << int(day);
      // 16 - z equals 4 - z plus 12, so it stays non-negative for every z up to 11.
      EXPECT_EQ(out[casting_anchor::kTianfu], (16 - want[bureau][day - 1]) % 12);
    }
  }
}

TEST(ComputePalaceFrame, LifeWrapsAroundTheYear) {
  CastingAnchors out{};
  // 12 + 1 - 11 = 2, and 1 + 1 - 3 = -1, which must wrap to 11.
  ASSERT_EQ(compute_palace_frame(12, 1, 11, 0, 0, &out, nullptr), 0);
  EXPECT_EQ(out[casting_anchor::kPalaces], 2);
  ASSERT_EQ(compute_palace_frame(1, 1, 3, 0, 0, &out, nullptr), 0);
  EXPECT_EQ(out[casting_anchor::kPalaces], 11);
}

TEST(ComputePalaceFrame, Refusals) {
  CastingAnchors out{};
  // 0xAA marks every byte, so any write by a refused call shows up in the final loop.
  out.fill(0xAA);
  const std::uint8_t five = 5;
  EXPECT_EQ(compute_palace_frame(1, 0, 0, 0, 0, &out, nullptr), -1);
  EXPECT_EQ(compute_palace_frame(1, 31, 0, 0, 0, &out, nullptr), -1);
  EXPECT_EQ(compute_palace_frame(13, 1, 0, 0, 0, &out, nullptr), -1);
  EXPECT_EQ(compute_palace_frame(0, 1, 0, 0, 0, &out, nullptr), -1);
  EXPECT_EQ(compute_palace_frame(1, 1, 12, 0, 0, &out, nullptr), -1);
  EXPECT_EQ(compute_palace_frame(1, 1, 0, 10, 0, &out, nullptr), -1);
  EXPECT_EQ(compute_palace_frame(1, 1, 0, 0, 3, &out, nullptr), -1);
  EXPECT_EQ(compute_palace_frame(1, 1, 0, 0, 0, &out, &five), -1);
  EXPECT_EQ(compute_palace_frame(1, 1, 0, 0, 0, nullptr, nullptr), -1);
  for (std::uint8_t v : out) EXPECT_EQ(v, 0xAA);
}

// The hour pillar's stem is 0 or 1 to match the hour's parity, so pillar_valid accepts it. The
// solar year pillar {4,4} differs from the lunar one, so the boundary option has a visible effect.
ChartFacts facts_for(Pillar lunar_year, std::uint8_t month, std::uint8_t day, std::uint8_t hour) {
  ChartFacts f;
  f.lunar_pillars = {lunar_year, Pillar{2, 2}, Pillar{0, 0}, Pillar{0, hour}};
  if (hour % 2 == 1) f.lunar_pillars[3] = Pillar{1, hour};
  f.solar_pillars = {Pillar{4, 4}, Pillar{2, 2}, Pillar{0, 0}, f.lunar_pillars[3]};
  f.effective_lunar_month = month;
  f.lunar.lunar_day = day;
  return f;
}

TEST(ComputeAnchors, MatchesFrameAndChoosesYearStemByBoundary) {
  ChartFacts f = facts_for(Pillar{0, 0}, 1, 1, 0);
  ZiweiAnchors a{};
  std::uint8_t body = 0;
  // The default options must give the lunar-year result of frame case 1: body 2, fire6, ziwei 9
  // and tianfu 7.
  ASSERT_EQ(compute_anchors(f, default_chart_options(), &a, &body), 0);
  EXPECT_EQ(body, 2);
  EXPECT_EQ(a[anchor::kBureau], kBureauFire6);  // jia year: life at bing yin
  EXPECT_EQ(a[anchor::kZiwei], 9);
  EXPECT_EQ(a[anchor::kTianfu], 7);
  EXPECT_EQ(a[anchor::kPalaces], 2);
  EXPECT_EQ(a[anchor::kSolarPillars], 4);
  EXPECT_EQ(a[anchor::kLunarPillars + 7], 0);
  EXPECT_TRUE(anchors_valid(a));
  EXPECT_EQ(anchor_values(a), a);

  // Solar wu year: life at jia yin, water2.
  ChartOptions solar = default_chart_options();
  solar.wu_hu_dun_boundary = 0;
  ASSERT_EQ(compute_anchors(f, solar, &a, &body), 0);
  EXPECT_EQ(a[anchor::kBureau], kBureauWater2);
}

TEST(ComputeAnchors, Refusals) {
  const ChartFacts good = facts_for(Pillar{0, 0}, 1, 1, 0);
  ZiweiAnchors a{};
  std::uint8_t body = 0;
  EXPECT_EQ(compute_anchors(good, default_chart_options(), nullptr, &body), -1);
  EXPECT_EQ(compute_anchors(good, default_chart_options(), &a, nullptr), -1);
  // Each of the eight pillars is broken in turn, and a refusal from any single one is enough.
  for (int i = 0; i < 8; ++i) {
    ChartFacts f = good;
    Pillar& p = i < 4 ? f.solar_pillars[i] : f.lunar_pillars[i - 4];
    p.branch = static_cast<std::uint8_t>(p.branch + 1);  // mixed parity
    EXPECT_EQ(compute_anchors(f, default_chart_options(), &a, &body), -1) << i;
  }
  ChartFacts f = good;
  f.effective_lunar_month = 13;
  EXPECT_EQ(compute_anchors(f, default_chart_options(), &a, &body), -1);
  f = good;
  f.lunar.lunar_day = 31;
  EXPECT_EQ(compute_anchors(f, default_chart_options(), &a, &body), -1);
  // Each row sets one field to a value chart_options_valid must refuse.
  const ChartOptions bad_options[] = {{2, 1, 1, 0}, {1, 2, 1, 0}, {1, 1, 2, 0}, {1, 1, 1, 3}};
  for (const ChartOptions& o : bad_options) EXPECT_EQ(compute_anchors(good, o, &a, &body), -1);
  // After every refusal, a and body still hold the zero values they started with.
  EXPECT_EQ(a, ZiweiAnchors{});
  EXPECT_EQ(body, 0);
}

TEST(PalaceStemsForYearStem, WritesFiveTigers) {
  std::uint8_t out[12] = {};
  // Year stem 3 gives stem 8 at branch 2, and branches 0 and 1 carry 8 and 9.
  ASSERT_EQ(palace_stems_for_year_stem(3, out), 0);
  EXPECT_EQ(out[2], 8);
  EXPECT_EQ(out[0], 8);
  EXPECT_EQ(out[1], 9);
  EXPECT_EQ(palace_stems_for_year_stem(10, out), -1);
  EXPECT_EQ(palace_stems_for_year_stem(0, nullptr), -1);
}

TEST(AnchorsValid, Rejections) {
  ChartFacts f = facts_for(Pillar{0, 0}, 1, 1, 0);
  ZiweiAnchors good{};
  std::uint8_t body = 0;
  ASSERT_EQ(compute_anchors(f, default_chart_options(), &good, &body), 0);
  // Each change breaks one rule anchors_valid checks: a repeated palace branch, bureau 5, a lunar
  // year branch whose parity differs from stem 0, ziwei 12, and a palace branch of 12.
  ZiweiAnchors a = good;
  a[anchor::kPalaces + 3] = a[anchor::kPalaces + 4];
  EXPECT_FALSE(anchors_valid(a));
  a = good;
  a[anchor::kBureau] = 5;
  EXPECT_FALSE(anchors_valid(a));
  a = good;
  a[anchor::kLunarPillars + 1] = 1;
  EXPECT_FALSE(anchors_valid(a));
  a = good;
  a[anchor::kZiwei] = 12;
  EXPECT_FALSE(anchors_valid(a));
  a = good;
  a[anchor::kPalaces + 11] = 12;
  EXPECT_FALSE(anchors_valid(a));
}

}  // namespace
}  // namespace quaven::ziwei
