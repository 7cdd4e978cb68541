/*
 * Checks the calendar arithmetic in chart_facts.h against hand-worked values: pillar bytes,
 * sexagenary index, year pillars, the five-tiger and five-rat rules, name lookups, default options
 * and override ranges.
 */
#include "ziwei_astrology/engine/chart_facts.h"

#include <gtest/gtest.h>

namespace quaven::ziwei {
namespace {

TEST(PillarByte, ValidityTable) {
  struct Case {
    std::uint8_t byte;
    bool valid;
  } cases[] = {
      {0x00, true},  {0x9B, true},  {0x22, true},  {0x01, false},
      {0x0C, false}, {0xA0, false}, {0xFF, false}, {0x9A, false},
  };
  for (const Case& c : cases) {
    // Each bad byte breaks one rule: 0x01 and 0x9A mix parities, 0x0C has branch 12, 0xA0 has stem
    // 10, and 0xFF breaks both ranges.
    EXPECT_EQ(pillar_byte_valid(c.byte), c.valid) << std::hex << int(c.byte);
  }
  EXPECT_EQ(pillar_from_byte(0x9B), (Pillar{9, 11}));
  EXPECT_EQ(pillar_byte(Pillar{4, 6}), 0x46);
}

TEST(Pillar, SexagenaryIndex) {
  EXPECT_EQ(sexagenary_index({0, 0}), 0);
  EXPECT_EQ(sexagenary_index({1, 1}), 1);
  EXPECT_EQ(sexagenary_index({2, 2}), 2);
  // 0 - 50 = -50 stays negative under C++ %, so the +60 step is needed to give 10; {9, 11} gives
  // 54 - 55 = -1, hence 59.
  EXPECT_EQ(sexagenary_index({0, 10}), 10);
  EXPECT_EQ(sexagenary_index({9, 11}), 59);
}

TEST(CalendarRules, YearPillar) {
  EXPECT_EQ(year_pillar(1984), (Pillar{0, 0}));
  EXPECT_EQ(year_pillar(2024), (Pillar{0, 4}));
  EXPECT_EQ(year_pillar(-1), (Pillar{5, 7}));
  // The ends of the range must not overflow: ren zi and ding mao.
  EXPECT_EQ(year_pillar(INT32_MIN), (Pillar{8, 0}));
  // The sums are taken in 64 bits: 2147483653 mod 10 = 3 and 2147483655 mod 12 = 3.
  EXPECT_EQ(year_pillar(INT32_MAX), (Pillar{3, 3}));
}

TEST(CalendarRules, FiveTigersForDingYear) {
  const std::uint8_t expected[12] = {8, 9, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7};
  // Ding is stem 3, so the base is 2 * 3 + 2 = 8; branch 0 adds (0 - 2) mod 12 = 10, giving 18 mod
  // 10 = 8.
  for (std::uint8_t b = 0; b < 12; ++b) EXPECT_EQ(five_tiger_stem(3, b), expected[b]) << int(b);
  EXPECT_EQ(five_tiger_stem(0, 2), 2);  // jia year: bing yin
  EXPECT_EQ(five_tiger_stem(5, 2), 2);  // ji year: bing yin
  EXPECT_EQ(five_tiger_stem(4, 2), 0);  // wu year: jia yin
  EXPECT_EQ(five_tiger_stem(9, 2), 0);  // gui year: jia yin
}

TEST(CalendarRules, FiveRats) {
  EXPECT_EQ(five_rat_stem(0, 0), 0);  // jia day: jia zi
  EXPECT_EQ(five_rat_stem(1, 0), 2);  // yi day: bing zi
  EXPECT_EQ(five_rat_stem(9, 11), 9);
}

TEST(Names, StemAndBranchLookups) {
  EXPECT_EQ(stem_from_name("jia"), 0);
  EXPECT_EQ(stem_from_name("gui"), 9);
  EXPECT_EQ(stem_from_name("wu"), 4);
  EXPECT_EQ(branch_from_name("wu"), 6);
  EXPECT_EQ(branch_from_name("hai"), 11);
  // Lookups are case-sensitive, and an empty name matches nothing.
  EXPECT_EQ(stem_from_name("Jia"), -1);
  EXPECT_EQ(branch_from_name(""), -1);
}

TEST(ChartOptions, Defaults) {
  EXPECT_EQ(default_chart_options(), default_casting_options());
  EXPECT_EQ(default_chart_options(), (ChartOptions{1, 1, 1, 0}));
}

TEST(ZiweiOverrides, AcceptedValues) {
  // The default marks every field absent with -1; the second value is the top of each range.
  EXPECT_TRUE(overrides_valid(ZiweiOverrides{}));
  EXPECT_TRUE(overrides_valid(ZiweiOverrides{9, 11, 12, 30, 11, 1}));
  const ZiweiOverrides bad[] = {
      {10, -1, -1, -1, -1, -1}, {-1, 12, -1, -1, -1, -1}, {-1, -1, 0, -1, -1, -1},
      {-1, -1, -1, 31, -1, -1}, {-1, -1, -1, -1, 12, -1}, {-1, -1, -1, -1, -1, 2},
      {-2, -1, -1, -1, -1, -1},
  };
  for (const auto& o : bad) EXPECT_FALSE(overrides_valid(o));
}

}  // namespace
}  // namespace quaven::ziwei
