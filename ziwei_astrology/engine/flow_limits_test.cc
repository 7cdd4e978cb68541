/*
 * Checks every flow limit against hand-traced expectations on synthetic charts whose palaces run
 * backward from the life branch, so palace index and branch convert by a fixed formula. Each test
 * builds a chart with frame_chart, calls one operation and compares the header with stems from the
 * tiger helpers. Refusal tests plant a value in the output first and confirm it survives the -1.
 * The monthly, daily and hourly tests chain: wei_month yields a month whose palace sits at branch
 * 7, daily flows are built on it and hourly flows on those days. The last test runs every
 * operation against charts that each break one chart rule.
 */
#include "ziwei_astrology/engine/flow_limits.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ziwei_astrology/engine/anchors.h"

namespace quaven::ziwei {
namespace {

// The limits read only the frame of a chart: its palace branches, bureau,
// body branch, gender and palace stems. Palace i lies at (life - i) mod 12.
NatalChart frame_chart(std::uint8_t life, std::uint8_t bureau, std::uint8_t gender, std::uint8_t year_stem = 0) {
  NatalChart chart;
  chart.anchors.fill(0);  // eight jia zi pillars
  // The tests treat kBureauWater2 as first-decade age 2, kBureauMetal4 as age 4 and kBureauFire6
  // as age 6.
  chart.anchors[anchor::kBureau] = bureau;
  chart.anchors[anchor::kTianfu] = 4;
  for (int i = 0; i < 12; ++i) chart.anchors[anchor::kPalaces + i] = static_cast<std::uint8_t>((life - i + 12) % 12);
  chart.body_branch = life;
  chart.gender = gender;
  // Palace stems come from the year stem the caller names, 0 by default; the EXPECT inside reports
  // a failure without stopping the test.
  EXPECT_EQ(palace_stems_for_year_stem(year_stem, chart.palace_stems.data()), 0);
  return chart;
}

// Inverse of the frame layout: life 2 with branch 4 gives palace index 10.
std::uint8_t index_of(std::uint8_t life, std::uint8_t branch) { return static_cast<std::uint8_t>((life - branch + 12) % 12); }

void expect_header(const LimitHeader& h, ZiweiFlowLevel level, std::uint8_t stem, std::uint8_t branch,
                   std::uint8_t palace_index) {
  EXPECT_EQ(h.level, level);
  EXPECT_EQ(h.stem, stem);
  EXPECT_EQ(h.branch, branch);
  EXPECT_EQ(h.palace_index, palace_index);
}

// Jia-year stems (yin bing): stem at branch b.
std::uint8_t jia_stem(std::uint8_t branch) { return five_tiger_stem(0, branch); }

TEST(LimitHeaderTest, FindsThePalaceOfTheBranch) {
  const NatalChart chart = frame_chart(2, kBureauWater2, 0);
  LimitHeader h;
  ASSERT_TRUE(make_limit_header(chart, kFlowDaily, 1, 4, &h));
  expect_header(h, kFlowDaily, 1, 4, 10);  // mixed parity is fine
  const LimitHeader before = h;
  // Each refusal below, for stem 10, branch 12 or a null output, must leave h holding the accepted
  // header.
  EXPECT_FALSE(make_limit_header(chart, 0, 10, 4, &h));
  EXPECT_FALSE(make_limit_header(chart, 0, 0, 12, &h));
  EXPECT_FALSE(make_limit_header(chart, 0, 0, 4, nullptr));
  EXPECT_EQ(h.palace_index, before.palace_index);
  EXPECT_EQ(h.level, before.level);
}

// Birth 2000 (geng chen, even), bureau water2: the first decade starts in
// 2001 at age 2.
TEST(DecadeFlowTest, WaterTwoForwardAndBackward) {
  const std::uint8_t life = 2;
  struct Case {
    std::uint8_t gender;
    std::int32_t target;
    std::uint16_t index;
    std::int32_t start_age, end_age, start_year, end_year;
    std::uint8_t branch, is_childhood;
  };
  // Backward case: gender 1 with even 2000 puts decade 4 three branches back from 2, at 11; target
  // 2031 is 30 years after 2001, so decade 4 starts at age 32.
  const Case cases[] = {
      {0, 2000, 0, 1, 1, 2000, 2000, 2, 1},     // childhood in the life palace
      {0, 2001, 1, 2, 11, 2001, 2010, 2, 0},    // decade 1 is the life palace
      {0, 2010, 1, 2, 11, 2001, 2010, 2, 0},
      {0, 2011, 2, 12, 21, 2011, 2020, 3, 0},   // one branch forward
      {0, 2125, 13, 122, 131, 2121, 2130, 2, 0},  // twelve decades go round
      {1, 2011, 2, 12, 21, 2011, 2020, 1, 0},   // odd gender, even year: backward
      {1, 2031, 4, 32, 41, 2031, 2040, 11, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("gender " + std::to_string(c.gender) + " target " + std::to_string(c.target));
    const NatalChart chart = frame_chart(life, kBureauWater2, c.gender);
    DecadeFlow d;
    // Strategy 0 throughout; only the birth-year target takes the childhood path, which reads
    // table entry 0, the life palace itself.
    ASSERT_EQ(compute_decade_flow(chart, 2000, c.target, 0, &d), 0);
    // Frame palace stems come from year stem 0, so jia_stem gives the expected stem of any branch.
    expect_header(d.header, kFlowDecade, jia_stem(c.branch), c.branch, index_of(life, c.branch));
    EXPECT_EQ(d.decade_index, c.index);
    EXPECT_EQ(d.start_age, c.start_age);
    EXPECT_EQ(d.end_age, c.end_age);
    EXPECT_EQ(d.start_year, c.start_year);
    EXPECT_EQ(d.end_year, c.end_year);
    EXPECT_EQ(d.is_childhood, c.is_childhood);
  }
}

TEST(DecadeFlowTest, OddBirthYearRunsForwardForGenderOne) {
  const NatalChart chart = frame_chart(5, kBureauMetal4, 1);
  DecadeFlow d;
  // 2001 is odd: with gender 1 decades run forward. First decade at age 4.
  ASSERT_EQ(compute_decade_flow(chart, 2001, 2014, 0, &d), 0);
  // 2014 is ten years after the first decade year 2004, hence decade 2 at age 14, one branch past
  // life 5.
  EXPECT_EQ(d.decade_index, 2);
  EXPECT_EQ(d.start_age, 14);
  EXPECT_EQ(d.start_year, 2014);
  EXPECT_EQ(d.header.branch, 6);
  // Negative birth years keep their parity: -1 is odd.
  ASSERT_EQ(compute_decade(chart, -1, 2, &d), 0);
  EXPECT_EQ(d.header.branch, 6);
  // Decade 2 starts at age 14, which is 13 years after the birth year.
  EXPECT_EQ(d.start_year, -1 + 14 - 1);
}

TEST(DecadeFlowTest, FireSixChildhoodByTable) {
  const std::uint8_t life = 7;
  const NatalChart chart = frame_chart(life, kBureauFire6, 0);
  // The first five childhood table entries; with bureau 6 each of them is reached.
  const std::uint8_t expected_index[5] = {0, 4, 5, 2, 10};
  for (std::int32_t age = 1; age <= 5; ++age) {
    SCOPED_TRACE("age " + std::to_string(age));
    DecadeFlow d;
    ASSERT_EQ(compute_decade_flow(chart, 1990, 1990 + age - 1, 0, &d), 0);
    EXPECT_EQ(d.is_childhood, 1);
    EXPECT_EQ(d.decade_index, 0);
    EXPECT_EQ(d.header.palace_index, expected_index[age - 1]);
    // Frame charts put palace i at life - i, so table value and palace index coincide.
    EXPECT_EQ(d.header.branch, (life - expected_index[age - 1] + 12) % 12);
    EXPECT_EQ(d.start_age, age);
    EXPECT_EQ(d.end_age, age);
    EXPECT_EQ(d.start_year, 1990 + age - 1);
    EXPECT_EQ(d.end_year, 1990 + age - 1);
  }
  DecadeFlow d;
  // 1995 is age 6, the first decade year for bureau 6.
  ASSERT_EQ(compute_decade_flow(chart, 1990, 1995, 0, &d), 0);
  EXPECT_EQ(d.is_childhood, 0);
  EXPECT_EQ(d.decade_index, 1);
  EXPECT_EQ(d.start_age, 6);
  EXPECT_EQ(d.end_age, 15);
  // The childhood limit itself refuses an age that is already a decade.
  EXPECT_EQ(compute_childhood_limit(chart, 1990, 1995, 0, &d), -1);
}

TEST(DecadeFlowTest, ChildhoodOnePalaceAYear) {
  // 1990 even, gender 0: forward; gender 1: backward.
  DecadeFlow d;
  const NatalChart forward = frame_chart(7, kBureauFire6, 0);
  // Age 3 (n = 2) reaches the forward count through compute_decade_flow; the backward chart calls
  // the childhood limit directly.
  ASSERT_EQ(compute_decade_flow(forward, 1990, 1992, 1, &d), 0);
  EXPECT_EQ(d.header.branch, 9);  // age 3: two branches forward
  EXPECT_EQ(d.start_age, 3);
  const NatalChart backward = frame_chart(7, kBureauFire6, 1);
  ASSERT_EQ(compute_childhood_limit(backward, 1990, 1992, 1, &d), 0);
  // Two branches back from 7; the stem follows the branch through the year-stem-0 palace stems.
  EXPECT_EQ(d.header.branch, 5);
  EXPECT_EQ(d.header.stem, jia_stem(5));
}

TEST(DecadeFlowTest, Refusals) {
  const NatalChart chart = frame_chart(2, kBureauWater2, 0);
  DecadeFlow d;
  // Every refusal below must leave this 99 in place.
  d.start_age = 99;
  EXPECT_EQ(compute_decade_flow(chart, 2000, 1999, 0, &d), -1);  // before birth
  EXPECT_EQ(compute_decade_flow(chart, 2000, 2005, 2, &d), -1);  // strategy
  EXPECT_EQ(compute_decade_flow(chart, 2000, 2005, 0, nullptr), -1);
  EXPECT_EQ(compute_decade(chart, 2000, 0, &d), -1);
  EXPECT_EQ(compute_childhood_limit(chart, 2000, 1999, 0, &d), -1);
  EXPECT_EQ(compute_childhood_limit(chart, 2000, 2000, 2, &d), -1);
  EXPECT_EQ(d.start_age, 99);
}

TEST(DecadeFlowTest, LastDecadeAndYearLimits) {
  const NatalChart chart = frame_chart(2, kBureauWater2, 0);
  DecadeFlow d;
  // d = 655349 is the largest gap allowed: decade 65535, starting at age 10 x 65534 + 2.
  ASSERT_EQ(compute_decade_flow(chart, 2000, 2001 + 655349, 0, &d), 0);
  EXPECT_EQ(d.decade_index, 65535);
  EXPECT_EQ(d.start_age, 655342);
  EXPECT_EQ(d.start_year, 2000 + 655341);
  EXPECT_EQ(d.end_year, 2000 + 655350);
  // One more year would need decade 65536; the refusal leaves the previous record untouched.
  EXPECT_EQ(compute_decade_flow(chart, 2000, 2001 + 655350, 0, &d), -1);
  EXPECT_EQ(d.decade_index, 65535);

  // end_year = start_year + 9 must fit in 32 bits.
  ASSERT_EQ(compute_decade(chart, 2147483637, 1, &d), 0);
  EXPECT_EQ(d.start_year, 2147483638);
  EXPECT_EQ(d.end_year, 2147483647);
  EXPECT_EQ(compute_decade(chart, 2147483638, 1, &d), -1);
  // The first decade year is INT32_MAX here, so the target takes the decade path, whose end year
  // would overflow.
  EXPECT_EQ(compute_decade_flow(chart, 2147483646, 2147483647, 0, &d), -1);
  // Here the first decade year would be 2^31, past the target, so age 1 takes the childhood path,
  // whose years are the target itself.
  ASSERT_EQ(compute_decade_flow(chart, 2147483647, 2147483647, 0, &d), 0);
  EXPECT_EQ(d.is_childhood, 1);
  // Far-apart years don't overflow the age arithmetic.
  EXPECT_EQ(compute_decade_flow(chart, -2147483647 - 1, 2147483647, 0, &d), -1);
  EXPECT_EQ(compute_childhood_limit(chart, -2147483647 - 1, 2147483647, 0, &d), -1);
}

TEST(SmallLimitTest, StartsByYearBranchAndRunsByGender) {
  struct Case {
    std::uint8_t year_branch;
    std::int32_t age;
    std::uint8_t gender, branch;
  };
  // Starts are 10 for branches 0, 4, 8, 7 for 1, 5, 4 for 2 and 1 for 3, 11; e.g. year branch 11,
  // age 2, gender 1 steps back from 1 to 0, and branch 8 at age 13 goes round once to 10.
  const Case cases[] = {
      {0, 1, 0, 10}, {0, 2, 0, 11}, {0, 2, 1, 9}, {4, 1, 1, 10}, {8, 13, 0, 10},
      {1, 1, 0, 7},  {5, 3, 1, 5},  {2, 1, 0, 4}, {3, 1, 0, 1},  {11, 2, 1, 0},
      {0, 100, 1, 7},  // 10 - 99 mod 12
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("branch " + std::to_string(c.year_branch) + " age " + std::to_string(c.age));
    // Palace stems from year stem 4, so the expected stem is five_tiger_stem(4, branch).
    const NatalChart chart = frame_chart(3, kBureauWood3, c.gender, 4);
    SmallLimit s;
    ASSERT_EQ(compute_small_limit(chart, c.year_branch, c.age, &s), 0);
    EXPECT_EQ(s.branch, c.branch);
    EXPECT_EQ(s.stem, five_tiger_stem(4, c.branch));
    EXPECT_EQ(s.palace_index, index_of(3, c.branch));
    EXPECT_EQ(s.virtual_age, c.age);
  }
  const NatalChart chart = frame_chart(3, kBureauWood3, 0);
  SmallLimit s;
  // The largest age is accepted because the step is formed in 64 bits; the refusals after it must
  // leave virtual_age at that value.
  ASSERT_EQ(compute_small_limit(chart, 0, 2147483647, &s), 0);
  EXPECT_EQ(compute_small_limit(chart, 12, 1, &s), -1);
  EXPECT_EQ(compute_small_limit(chart, 0, 0, &s), -1);
  EXPECT_EQ(compute_small_limit(chart, 0, 1, nullptr), -1);
  EXPECT_EQ(s.virtual_age, 2147483647);
}

TEST(YearlyFlowTest, TheYearsOwnPillar) {
  const NatalChart chart = frame_chart(2, kBureauWater2, 0);
  YearlyFlow y;
  // The year's pillar becomes the header unchanged; index_of gives the palace at its branch.
  ASSERT_EQ(compute_yearly_flow(chart, 2024, &y), 0);
  expect_header(y.header, kFlowYearly, 0, 4, index_of(2, 4));
  EXPECT_EQ(y.year, 2024);
  // Negative years are accepted as well.
  ASSERT_EQ(compute_yearly_flow(chart, -1, &y), 0);
  expect_header(y.header, kFlowYearly, 5, 7, index_of(2, 7));
  EXPECT_EQ(compute_yearly_flow(chart, 2024, nullptr), -1);
}

// Target 2024 (jia chen), birth month 3, birth hour si: dou jun at wei.
TEST(MonthlyFlowTest, PlacesTheMonthFromDouJun) {
  const NatalChart chart = frame_chart(2, kBureauWater2, 0);
  MonthlyFlow m;
  // Arguments: lunar 2023, target 2024, month, effective month and sequence 1, not leap,
  // month_index 0, building branch 2, palace_month_index 1, birth month 3, birth hour 5; the stem
  // is 2 x 0 + 2 + 0 = 2.
  ASSERT_EQ(compute_monthly_flow(chart, 2023, 2024, 1, 1, 1, false, 0, 2, 1, 3, 5, &m), 0);
  EXPECT_EQ(m.dou_jun_branch, 7);
  expect_header(m.header, kFlowMonthly, 2, 7, index_of(2, 7));  // bing
  EXPECT_EQ(m.lunar_year, 2023);
  EXPECT_EQ(m.target_year, 2024);
  EXPECT_EQ(m.month, 1);
  EXPECT_EQ(m.effective_month, 1);
  EXPECT_EQ(m.sequence, 1);
  EXPECT_EQ(m.is_leap, 0);
  EXPECT_EQ(m.building_branch, 2);
  EXPECT_EQ(m.palace_month_index, 1);

  // month_index 12 is the largest accepted; palace_month_index 13 is dou jun + 12.
  ASSERT_EQ(compute_monthly_flow(chart, 2024, 2024, 12, 12, 13, true, 12, 1, 13, 3, 5, &m), 0);
  EXPECT_EQ(m.header.branch, 7);  // the thirteenth palace is the first again
  EXPECT_EQ(m.header.stem, 4);    // (2 + 2 + 12) mod 10
  EXPECT_EQ(m.is_leap, 1);
}

TEST(MonthlyFlowTest, CombinedRangeCheck) {
  const NatalChart chart = frame_chart(2, kBureauWater2, 0);
  using Call = std::function<int(MonthlyFlow*)>;
  // Wraps one argument set into a callable so the table below can name each out-of-range value;
  // the chart is captured by reference and outlives every call.
  auto call = [&](std::uint8_t month, std::uint8_t effective, std::uint8_t sequence, std::uint32_t month_index,
                  std::uint8_t building, std::uint8_t pmi, std::uint8_t birth_month, std::uint8_t birth_hour) {
    return Call([=, &chart](MonthlyFlow* out) {
      return compute_monthly_flow(chart, 2024, 2024, month, effective, sequence, false, month_index, building, pmi,
                                  birth_month, birth_hour, out);
    });
  };
  // Each entry moves one argument just past its range; dou_jun_branch keeping 42 shows the output
  // was not written.
  const std::vector<std::pair<const char*, Call>> refused = {
      {"month 0", call(0, 1, 1, 0, 2, 1, 3, 5)},           {"month 13", call(13, 1, 1, 0, 2, 1, 3, 5)},
      {"effective 0", call(1, 0, 1, 0, 2, 1, 3, 5)},       {"effective 13", call(1, 13, 1, 0, 2, 1, 3, 5)},
      {"sequence 0", call(1, 1, 0, 0, 2, 1, 3, 5)},        {"sequence 16", call(1, 1, 16, 0, 2, 1, 3, 5)},
      {"month index 13", call(1, 1, 1, 13, 2, 1, 3, 5)},   {"building 12", call(1, 1, 1, 0, 12, 1, 3, 5)},
      {"palace index 0", call(1, 1, 1, 0, 2, 0, 3, 5)},    {"palace index 16", call(1, 1, 1, 0, 2, 16, 3, 5)},
      {"birth month 0", call(1, 1, 1, 0, 2, 1, 0, 5)},     {"birth month 13", call(1, 1, 1, 0, 2, 1, 13, 5)},
      {"birth hour 12", call(1, 1, 1, 0, 2, 1, 3, 12)},
  };
  for (const auto& [name, f] : refused) {
    SCOPED_TRACE(name);
    MonthlyFlow m;
    m.dou_jun_branch = 42;
    EXPECT_EQ(f(&m), -1);
    EXPECT_EQ(m.dou_jun_branch, 42);
  }
  // The upper bound of every range at once is accepted, and refused only for a null output.
  EXPECT_EQ(call(1, 1, 15, 12, 11, 15, 12, 11)(nullptr), -1);
  MonthlyFlow m;
  EXPECT_EQ(call(1, 1, 15, 12, 11, 15, 12, 11)(&m), 0);
}

TEST(MonthlyFlowTest, BySequence) {
  const NatalChart chart = frame_chart(2, kBureauWater2, 0);
  MonthlyFlow m;
  // Sequence 3 builds on branch 4 with month_index 2, so the stem is 2 + 2 = 4 and the palace 7 +
  // 2 = 9.
  ASSERT_EQ(compute_monthly_flow_by_sequence(chart, 2024, 3, 3, false, 3, 5, &m), 0);
  expect_header(m.header, kFlowMonthly, 4, 9, index_of(2, 9));
  EXPECT_EQ(m.building_branch, 4);
  EXPECT_EQ(m.palace_month_index, 3);
  EXPECT_EQ(m.effective_month, 3);
  EXPECT_EQ(m.lunar_year, 2024);
  // Sequence 13 builds on branch 14 mod 12 = 2 and returns to the dou jun palace.
  ASSERT_EQ(compute_monthly_flow_by_sequence(chart, 2024, 12, 13, true, 3, 5, &m), 0);
  EXPECT_EQ(m.building_branch, 2);
  EXPECT_EQ(m.header.branch, 7);
  // Sequences 14 and 15 give month_index 13 and 14, and sequence 0 wraps it; m keeps the
  // sequence-13 record.
  EXPECT_EQ(compute_monthly_flow_by_sequence(chart, 2024, 12, 14, true, 3, 5, &m), -1);
  EXPECT_EQ(compute_monthly_flow_by_sequence(chart, 2024, 12, 15, true, 3, 5, &m), -1);
  EXPECT_EQ(compute_monthly_flow_by_sequence(chart, 2024, 1, 0, false, 3, 5, &m), -1);
  EXPECT_EQ(m.sequence, 13);
}

TEST(MonthlyFlowTest, ByBuildingBranch) {
  const NatalChart chart = frame_chart(2, kBureauWater2, 0);
  struct Case {
    const char* name;
    std::uint8_t effective, sequence;
    bool leap;
    std::uint8_t building, strategy;
    std::uint8_t stem, palace_month_index;
  };
  // Chou is month_index 11, stem (2 + 11) mod 10 = 3; a leap month with effective month 6 uses
  // month_index 5 and stem 7 whatever its building branch.
  const Case cases[] = {
      {"yin", 1, 1, false, 2, 0, 2, 1},
      {"chou", 12, 12, false, 1, 0, 3, 12},  // month index 11
      {"leap, effective 6", 6, 7, true, 9, 0, 7, 7},
      {"leap, other branch", 6, 7, true, 3, 0, 7, 7},
      {"strategy 1 by effective month", 6, 7, true, 3, 1, 7, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MonthlyFlow m;
    ASSERT_EQ(compute_monthly_flow_by_building_branch(chart, 2023, 2024, c.effective, c.effective, c.sequence, c.leap,
                                                      c.building, c.strategy, 3, 5, &m),
              0);
    EXPECT_EQ(m.header.stem, c.stem);
    EXPECT_EQ(m.palace_month_index, c.palace_month_index);
    // The palace is dou jun 7 plus palace_month_index - 1.
    EXPECT_EQ(m.header.branch, (7 + c.palace_month_index - 1) % 12);
    EXPECT_EQ(m.building_branch, c.building);
    EXPECT_EQ(m.lunar_year, 2023);
  }
  MonthlyFlow m;
  // Refused: building branch 12, strategy 2, a leap month with effective month 0, and a null
  // output.
  EXPECT_EQ(compute_monthly_flow_by_building_branch(chart, 2024, 2024, 1, 1, 1, false, 12, 0, 3, 5, &m), -1);
  EXPECT_EQ(compute_monthly_flow_by_building_branch(chart, 2024, 2024, 1, 1, 1, false, 2, 2, 3, 5, &m), -1);
  EXPECT_EQ(compute_monthly_flow_by_building_branch(chart, 2024, 2024, 1, 0, 1, true, 2, 0, 3, 5, &m), -1);
  EXPECT_EQ(compute_monthly_flow_by_building_branch(chart, 2024, 2024, 1, 1, 1, false, 2, 0, 3, 5, nullptr), -1);
}

MonthlyFlow wei_month(const NatalChart& chart) {
  MonthlyFlow m;
  // Sequence 1 with target 2024, birth month 3 and hour 5 lands on dou jun branch 7.
  EXPECT_EQ(compute_monthly_flow_by_sequence(chart, 2024, 1, 1, false, 3, 5, &m), 0);
  EXPECT_EQ(m.header.branch, 7);
  return m;
}

TEST(DailyFlowTest, CountsDaysFromTheMonthPalace) {
  const NatalChart chart = frame_chart(2, kBureauWater2, 0);
  const MonthlyFlow month = wei_month(chart);
  struct Case {
    std::uint8_t day, branch;
  };
  // Day 13 wraps to the month palace, and day 33, the highest accepted, gives 7 + 32 = 39 mod 12 =
  // 3.
  for (const Case& c : {Case{1, 7}, Case{13, 7}, Case{2, 8}, Case{33, 3}}) {
    DailyFlow d;
    ASSERT_EQ(compute_daily_flow(chart, month, c.day, 3, &d), 0);
    expect_header(d.header, kFlowDaily, 3, c.branch, index_of(2, c.branch));
    EXPECT_EQ(d.day, c.day);
  }
  DailyFlow d;
  d.day = 77;
  EXPECT_EQ(compute_daily_flow(chart, month, 0, 3, &d), -1);
  EXPECT_EQ(compute_daily_flow(chart, month, 34, 3, &d), -1);
  EXPECT_EQ(compute_daily_flow(chart, month, 1, 10, &d), -1);
  // Each copy breaks one field of the monthly record: its level, stem or branch.
  MonthlyFlow wrong = month;
  wrong.header.level = kFlowDaily;
  EXPECT_EQ(compute_daily_flow(chart, wrong, 1, 3, &d), -1);
  wrong = month;
  wrong.header.stem = 10;
  EXPECT_EQ(compute_daily_flow(chart, wrong, 1, 3, &d), -1);
  wrong = month;
  wrong.header.branch = 12;
  EXPECT_EQ(compute_daily_flow(chart, wrong, 1, 3, &d), -1);
  EXPECT_EQ(compute_daily_flow(chart, month, 1, 3, nullptr), -1);
  EXPECT_EQ(d.day, 77);
}

TEST(HourlyFlowTest, RatSegmentsAndHourPalaces) {
  const NatalChart chart = frame_chart(2, kBureauWater2, 0);
  DailyFlow day;
  // Day 2 moves one branch past the month palace at 7.
  ASSERT_EQ(compute_daily_flow(chart, wei_month(chart), 2, 1, &day), 0);  // yi day at shen (8)

  struct Case {
    std::uint8_t hour, stem, segment;
    int status;
    std::uint8_t branch;
  };
  // Zi accepts segments 1 to 3 and stays in the day palace 8; hour 1 moves to 9 and hour 11 wraps
  // to 7.
  const Case cases[] = {
      {0, 2, 1, 0, 8},   {0, 2, 2, 0, 8}, {0, 2, 3, 0, 8}, {1, 3, 0, 0, 9}, {11, 3, 0, 0, 7},
      {0, 2, 0, -1, 0},  // the zi hour needs a segment
      {1, 3, 1, -1, 0},  // no other hour has one
      {3, 5, 4, -1, 0}, {0, 2, 4, -1, 0}, {12, 2, 0, -1, 0}, {1, 10, 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("hour " + std::to_string(c.hour) + " segment " + std::to_string(c.segment));
    HourlyFlow h;
    h.hour_branch = 99;
    ASSERT_EQ(compute_hourly_flow(chart, day, c.hour, c.stem, c.segment, &h), c.status);
    if (c.status != 0) {
      // A refusal must leave the 99 in place.
      EXPECT_EQ(h.hour_branch, 99);
      continue;
    }
    expect_header(h.header, kFlowHourly, c.stem, c.branch, index_of(2, c.branch));
    EXPECT_EQ(h.hour_branch, c.hour);
    EXPECT_EQ(h.rat_segment, c.segment);
  }
  HourlyFlow h;
  // Each copy breaks one field of the daily record: its level, stem or branch.
  DailyFlow wrong = day;
  wrong.header.level = kFlowMonthly;
  EXPECT_EQ(compute_hourly_flow(chart, wrong, 1, 3, 0, &h), -1);
  wrong = day;
  wrong.header.stem = 10;
  EXPECT_EQ(compute_hourly_flow(chart, wrong, 1, 3, 0, &h), -1);
  wrong = day;
  wrong.header.branch = 12;
  EXPECT_EQ(compute_hourly_flow(chart, wrong, 1, 3, 0, &h), -1);
  EXPECT_EQ(compute_hourly_flow(chart, day, 1, 3, 0, nullptr), -1);
}

TEST(HourlyFlowTest, FromPillarAndFromDayStem) {
  const NatalChart chart = frame_chart(2, kBureauWater2, 0);
  DailyFlow day;
  ASSERT_EQ(compute_daily_flow(chart, wei_month(chart), 1, 0, &day), 0);  // jia day at wei
  HourlyFlow h;
  // Hour 2 lands at 7 + 2 = 9.
  ASSERT_EQ(compute_hourly_flow_from_pillar(chart, day, Pillar{2, 2}, 0, &h), 0);
  expect_header(h.header, kFlowHourly, 2, 9, index_of(2, 9));
  // compute_hourly_flow does not check parity, so this refusal comes from pillar_valid.
  EXPECT_EQ(compute_hourly_flow_from_pillar(chart, day, Pillar{1, 2}, 0, &h), -1);  // mixed parity
  EXPECT_EQ(compute_hourly_flow_from_pillar(chart, day, Pillar{0, 0}, 0, &h), -1);  // zi without segment
  // A segment of 3 makes the same zi pillar acceptable.
  ASSERT_EQ(compute_hourly_flow_from_pillar(chart, day, Pillar{0, 0}, 3, &h), 0);
  EXPECT_EQ(h.rat_segment, 3);

  // Five rats: a jia day starts at jia zi, a yi day at bing zi.
  ASSERT_EQ(compute_hourly_flow_from_day_stem(chart, day, 0, &h), 0);
  EXPECT_EQ(h.header.stem, 0);
  EXPECT_EQ(h.rat_segment, 1);
  // Hour 5 on the jia day gets stem 5 and lands at 7 + 5 = 12 mod 12 = 0.
  ASSERT_EQ(compute_hourly_flow_from_day_stem(chart, day, 5, &h), 0);
  EXPECT_EQ(h.header.stem, 5);
  EXPECT_EQ(h.rat_segment, 0);
  EXPECT_EQ(h.header.branch, 0);
  DailyFlow yi_day;
  ASSERT_EQ(compute_daily_flow(chart, wei_month(chart), 1, 1, &yi_day), 0);
  ASSERT_EQ(compute_hourly_flow_from_day_stem(chart, yi_day, 0, &h), 0);
  EXPECT_EQ(h.header.stem, 2);
  // Hour 12 is refused before any stem is worked out, so h keeps stem 2.
  EXPECT_EQ(compute_hourly_flow_from_day_stem(chart, yi_day, 12, &h), -1);
  EXPECT_EQ(h.header.stem, 2);
}

// Every limit refuses a chart that fails the chart check.
TEST(FlowLimitsTest, EveryOperationChecksTheChart) {
  const NatalChart good = frame_chart(2, kBureauWater2, 0);
  MonthlyFlow month = wei_month(good);
  DailyFlow day;
  ASSERT_EQ(compute_daily_flow(good, month, 1, 0, &day), 0);

  std::vector<std::pair<std::string, NatalChart>> bad;
  NatalChart c = good;
  // Copying palace 4's branch into palace 3 repeats a branch.
  c.anchors[anchor::kPalaces + 3] = c.anchors[anchor::kPalaces + 4];
  bad.emplace_back("repeated palace branch", c);
  c = good;
  c.anchors[anchor::kBureau] = 5;
  bad.emplace_back("bureau 5", c);
  c = good;
  c.body_branch = 12;
  bad.emplace_back("body 12", c);
  c = good;
  c.gender = 2;
  bad.emplace_back("gender 2", c);
  c = good;
  c.palace_stems[11] = 10;
  bad.emplace_back("palace stem 10", c);

  using Op = std::function<int(const NatalChart&)>;
  // The daily and hourly operations reuse month and day built from the good chart, so only the
  // chart argument differs.
  const std::vector<std::pair<const char*, Op>> ops = {
      {"decade flow", [](const NatalChart& ch) { DecadeFlow d; return compute_decade_flow(ch, 2000, 2010, 0, &d); }},
      {"decade", [](const NatalChart& ch) { DecadeFlow d; return compute_decade(ch, 2000, 1, &d); }},
      {"childhood", [](const NatalChart& ch) { DecadeFlow d; return compute_childhood_limit(ch, 2000, 2000, 0, &d); }},
      {"small limit", [](const NatalChart& ch) { SmallLimit s; return compute_small_limit(ch, 0, 1, &s); }},
      {"yearly", [](const NatalChart& ch) { YearlyFlow y; return compute_yearly_flow(ch, 2024, &y); }},
      {"monthly by sequence",
       [](const NatalChart& ch) { MonthlyFlow m; return compute_monthly_flow_by_sequence(ch, 2024, 1, 1, false, 3, 5, &m); }},
      {"monthly by building branch",
       [](const NatalChart& ch) {
         MonthlyFlow m;
         return compute_monthly_flow_by_building_branch(ch, 2024, 2024, 1, 1, 1, false, 2, 0, 3, 5, &m);
       }},
      {"daily", [&](const NatalChart& ch) { DailyFlow d; return compute_daily_flow(ch, month, 1, 0, &d); }},
      {"hourly", [&](const NatalChart& ch) { HourlyFlow h; return compute_hourly_flow(ch, day, 1, 1, 0, &h); }},
      {"hourly by day stem", [&](const NatalChart& ch) { HourlyFlow h; return compute_hourly_flow_from_day_stem(ch, day, 1, &h); }},
  };
  for (const auto& [op_name, op] : ops) {
    SCOPED_TRACE(op_name);
    // The good chart must pass, so each refusal below comes from the one broken field.
    EXPECT_EQ(op(good), 0);
    for (const auto& [chart_name, chart] : bad) {
      SCOPED_TRACE(chart_name);
      EXPECT_EQ(op(chart), -1);
    }
  }
}

}  // namespace
}  // namespace quaven::ziwei
