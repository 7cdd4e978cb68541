/*
 * Unit tests for the input-source table, natal input resolution and placement reading in its natal
 * and flow forms. Natal is one fixed chart in which every input resolves, and each test changes a
 * field or two of it to show a refusal or a range edge. The table helper builds any table,
 * malformed ones included. echo builds a one-axis table whose cell is its input value mod 12, so a
 * successful read shows which value the input resolved to. Refusals are checked by passing a
 * sentinel output and seeing that it is unchanged.
 */
#include "ziwei_astrology/engine/placement_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace quaven::ziwei {
namespace {

using namespace input_source;

// 2^63: adding it to itself or doubling it overflows 64 bits, which the overflow cases use to
// build offsets that would wrap around.
constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
// Written into each output before a call; 77 is above every radix and every valid cell (0..11), so
// it cannot be mistaken for a real result.
constexpr std::uint8_t kUntouched = 77;

// Solar jia-zi, bing-yin, wu-wu, ji-wei; lunar yi-chou, ding-mao, geng-shen,
// gui-hai; bureau 3, ziwei si, tianfu hai, life wei; body you.
struct Natal {
  ChartFacts facts;
  ZiweiAnchors anchors{};
  std::uint8_t body = 9;

  Natal() {
    // Stem and branch for each of the eight pillars, solar year, month, day and hour, then the
    // lunar ones, in the order of codes 0..15; every pair has matching parity, so every pillar
    // resolves.
    const std::uint8_t pillars[16] = {0, 0, 2, 2, 4, 6, 5, 7, 1, 1, 3, 3, 6, 8, 9, 11};
    for (int i = 0; i < 16; ++i) anchors[i] = pillars[i];
    anchors[anchor::kBureau] = 3;
    anchors[anchor::kZiwei] = 5;
    anchors[anchor::kTianfu] = 11;
    // Palace p sits at branch (7 + p) % 12, so palace 0, which the life code reads, is at 7.
    for (int p = 0; p < 12; ++p) anchors[anchor::kPalaces + p] = static_cast<std::uint8_t>((7 + p) % 12);
    facts.gender = 1;
    // Each count is at the top of its range: month 12, day 30 and jie day 33 resolve to 11, 29 and
    // 32.
    facts.effective_lunar_month = 12;
    facts.lunar.lunar_day = 30;
    facts.solar_day_from_previous_jie = 33;
  }

  // The resolved value, or -1 when refused (then the output must be untouched).
  int resolve(RuleInputSource code) const {
    std::uint8_t v = kUntouched;
    if (resolve_natal_input(code, facts, anchors, body, &v)) return v;
    // -100 marks a refusal that still wrote the output, so the comparison fails instead of passing
    // as a plain refusal.
    return v == kUntouched ? -1 : -100;
  }
};

// Builds the table exactly as given, with no checks, so malformed tables can be tested.
PlacementTable table(std::vector<RuleInputSource> inputs, std::vector<std::uint64_t> strides,
                     std::vector<std::uint8_t> positions) {
  PlacementTable t;
  t.star = 0;
  t.inputs = std::move(inputs);
  t.strides = std::move(strides);
  t.positions = std::move(positions);
  return t;
}

// One axis over `code` whose cell v is v % 12: a well-formed table that
// evaluates to its input value (mod 12).
PlacementTable echo(RuleInputSource code) {
  // One cell per value of the input. For example, lunar day index has radix 30, so value 29 reads
  // cell 29, which holds 29 % 12 = 5. A code above 29 has radix 0 and gives a table with no cells.
  std::vector<std::uint8_t> cells(input_source_radix(code));
  for (std::size_t v = 0; v < cells.size(); ++v) cells[v] = static_cast<std::uint8_t>(v % 12);
  return table({code}, {1}, cells);
}

TEST(InputSources, NamesAndRadices) {
  const std::pair<const char*, int> expected[30] = {
      {"solar.year_stem", 10},    {"solar.year_branch", 12}, {"solar.month_stem", 10},
      {"solar.month_branch", 12}, {"solar.day_stem", 10},    {"solar.day_branch", 12},
      {"solar.hour_stem", 10},    {"solar.hour_branch", 12}, {"lunar.year_stem", 10},
      {"lunar.year_branch", 12},  {"lunar.month_stem", 10},  {"lunar.month_branch", 12},
      {"lunar.day_stem", 10},     {"lunar.day_branch", 12},  {"lunar.hour_stem", 10},
      {"lunar.hour_branch", 12},  {"anchor.bureau", 5},      {"anchor.ziwei", 12},
      {"anchor.tianfu", 12},      {"anchor.life", 12},       {"anchor.body", 12},
      {"solar.zheng_kong", 12},   {"solar.fu_kong", 12},     {"lunar.zheng_kong", 12},
      {"lunar.fu_kong", 12},      {"solar.month_index", 12}, {"lunar.month_index", 12},
      {"lunar.day_index", 30},    {"solar.day_index", 33},   {"birth.gender", 2},
  };
  for (int code = 0; code < 30; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(input_source_name(code), expected[code].first);
    EXPECT_EQ(input_source_radix(code), std::uint64_t(expected[code].second));
    // 255 is no code, so a success that never wrote parsed would fail the next check.
    RuleInputSource parsed = 255;
    ASSERT_TRUE(input_source_from_name(expected[code].first, &parsed));
    EXPECT_EQ(parsed, code);
  }
  // Codes past the table give radix 0 and an empty name instead of reading beyond it.
  EXPECT_EQ(input_source_radix(30), 0u);
  EXPECT_EQ(input_source_radix(255), 0u);
  EXPECT_EQ(input_source_name(30), "");
}

TEST(InputSources, NamesMatchExactly) {
  RuleInputSource code = 99;
  // These names must all miss: a change of case, a surrounding space, another separator, the empty
  // string, a partial name and a trailing newline.
  for (const char* name : {"Solar.year_stem", "solar.year_stem ", " solar.year_stem", "solar_year_stem", "",
                           "gender", "lunar.day_index\n"}) {
    EXPECT_FALSE(input_source_from_name(name, &code)) << name;
  }
  EXPECT_FALSE(input_source_from_name("anchor.ziwei", nullptr));
  // No failed lookup, including the one with a null output, may write code.
  EXPECT_EQ(code, 99);
}

TEST(ResolveNatalInput, EveryCode) {
  const Natal n;
  // The voids are those of the two year pillars. The solar month index 0 comes from branch 2 as (2
  // + 10) % 12. Month, day and jie day are the facts' one-based counts minus one.
  const int expected[30] = {
      0, 0, 2, 2, 4, 6, 5, 7,   // solar pillars
      1, 1, 3, 3, 6, 8, 9, 11,  // lunar pillars
      3, 5, 11, 7, 9,           // bureau, ziwei, tianfu, life, body
      10, 11, 11, 10,           // voids of jia-zi and yi-chou
      0,                        // solar month yin
      11, 29, 32, 1,            // month 12, day 30, jie day 33, gender
  };
  for (int code = 0; code < 30; ++code) EXPECT_EQ(n.resolve(code), expected[code]) << "code " << code;
  EXPECT_EQ(n.resolve(30), -1);
  EXPECT_EQ(n.resolve(255), -1);
  std::uint8_t* none = nullptr;
  // A null output is refused even for a code that resolves.
  EXPECT_FALSE(resolve_natal_input(kGender, n.facts, n.anchors, n.body, none));
}

TEST(ResolveNatalInput, VoidBranches) {
  struct Case {
    std::uint8_t stem, branch;
    int zheng, fu;
  } cases[] = {
      {0, 0, 10, 11},  // jia-zi: xu, hai
      {1, 1, 11, 10},  // yi-chou
      {0, 10, 8, 9},   // jia-xu: shen, you
      {9, 11, 1, 0},   // gui-hai: chou, zi
      {6, 8, 0, 1},    // geng-shen
      {0, 2, 0, 1},    // jia-yin: zi, chou
      {9, 9, 11, 10},  // gui-you: the last of the jia-zi decade
  };
  // The expected pairs all follow one pattern. The pair starts at (branch - stem + 10) mod 12 and
  // takes the next branch. Zheng is the first of the two for an even stem and the second for an
  // odd stem. For gui-hai, 11 - 9 + 10 = 12 gives 0, so the pair is {0, 1}, and stem 9 is odd, so
  // zheng is 1 and fu is 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stem) + "-" + std::to_string(c.branch));
    Natal n;
    // Solar and lunar year are set alike, so the solar and lunar void codes must agree.
    n.anchors[0] = n.anchors[8] = c.stem;
    n.anchors[1] = n.anchors[9] = c.branch;
    EXPECT_EQ(n.resolve(kSolarZhengKong), c.zheng);
    EXPECT_EQ(n.resolve(kSolarFuKong), c.fu);
    EXPECT_EQ(n.resolve(kLunarZhengKong), c.zheng);
    EXPECT_EQ(n.resolve(kLunarFuKong), c.fu);
  }
}

TEST(ResolveNatalInput, PillarCodesNeedTheWholePillarValid) {
  Natal n;
  // The mixed pillar is refused as a whole: its stem, its branch and both voids derived from it
  // fail, while the month pillar and the lunar voids still resolve.
  n.anchors[1] = 1;  // solar year jia-chou: mixed parity
  for (RuleInputSource code : {kSolarYearStem, kSolarYearBranch, kSolarZhengKong, kSolarFuKong})
    EXPECT_EQ(n.resolve(code), -1) << int(code);
  EXPECT_EQ(n.resolve(kSolarMonthStem), 2);
  EXPECT_EQ(n.resolve(kLunarZhengKong), 11);

  // A stem out of range takes its branch with it, and the other way round.
  Natal m;
  m.anchors[4] = 10;    // solar day stem
  m.anchors[15] = 12;   // lunar hour branch
  // The bad stem also takes down the solar day branch, and the bad branch takes down the lunar
  // hour stem; neighbouring pillars still resolve.
  EXPECT_EQ(m.resolve(kSolarDayStem), -1);
  EXPECT_EQ(m.resolve(kSolarDayBranch), -1);
  EXPECT_EQ(m.resolve(kLunarHourStem), -1);
  EXPECT_EQ(m.resolve(kLunarHourBranch), -1);
  EXPECT_EQ(m.resolve(kSolarHourStem), 5);
}

TEST(ResolveNatalInput, SolarMonthIndexLooksOnlyAtTheBranch) {
  Natal n;
  n.anchors[2] = 200;  // month stem out of range
  struct Case {
    std::uint8_t branch;
    int index;
  } cases[] = {{0, 10}, {1, 11}, {2, 0}, {11, 9}, {12, -1}};
  for (const Case& c : cases) {
    // The expected index is (branch + 10) % 12: branch 2 gives 0, 0 gives 10 and 11 gives 9.
    // Branch 12 is out of range and refused.
    n.anchors[3] = c.branch;
    EXPECT_EQ(n.resolve(kSolarMonthIndex), c.index) << int(c.branch);
  }
  // The bad stem refuses only the stem code, since the month index reads the branch alone.
  EXPECT_EQ(n.resolve(kSolarMonthStem), -1);
}

TEST(ResolveNatalInput, RangesOfTheFactsAndAnchors) {
  struct Case {
    const char* what;
    std::function<void(Natal&)> change;
    RuleInputSource code;
    int value;
  } cases[] = {
      {"month 1", [](Natal& n) { n.facts.effective_lunar_month = 1; }, kLunarMonthIndex, 0},
      {"month 0", [](Natal& n) { n.facts.effective_lunar_month = 0; }, kLunarMonthIndex, -1},
      {"month 13", [](Natal& n) { n.facts.effective_lunar_month = 13; }, kLunarMonthIndex, -1},
      {"day 1", [](Natal& n) { n.facts.lunar.lunar_day = 1; }, kLunarDayIndex, 0},
      {"day 0", [](Natal& n) { n.facts.lunar.lunar_day = 0; }, kLunarDayIndex, -1},
      {"day 31", [](Natal& n) { n.facts.lunar.lunar_day = 31; }, kLunarDayIndex, -1},
      {"jie 1", [](Natal& n) { n.facts.solar_day_from_previous_jie = 1; }, kSolarDayIndex, 0},
      {"jie 0", [](Natal& n) { n.facts.solar_day_from_previous_jie = 0; }, kSolarDayIndex, -1},
      {"jie 34", [](Natal& n) { n.facts.solar_day_from_previous_jie = 34; }, kSolarDayIndex, -1},
      {"jie 289", [](Natal& n) { n.facts.solar_day_from_previous_jie = 289; }, kSolarDayIndex, -1},
      {"gender 0", [](Natal& n) { n.facts.gender = 0; }, kGender, 0},
      {"gender 2", [](Natal& n) { n.facts.gender = 2; }, kGender, -1},
      {"bureau 4", [](Natal& n) { n.anchors[anchor::kBureau] = 4; }, kBureau, 4},
      {"bureau 5", [](Natal& n) { n.anchors[anchor::kBureau] = 5; }, kBureau, -1},
      {"ziwei 12", [](Natal& n) { n.anchors[anchor::kZiwei] = 12; }, kZiwei, -1},
      {"tianfu 12", [](Natal& n) { n.anchors[anchor::kTianfu] = 12; }, kTianfu, -1},
      {"life 12", [](Natal& n) { n.anchors[anchor::kPalaces] = 12; }, kLife, -1},
      {"body 11", [](Natal& n) { n.body = 11; }, kBody, 11},
      {"body 12", [](Natal& n) { n.body = 12; }, kBody, -1},
      // The facts' own pillars are not what the pillar codes read.
      {"facts pillars", [](Natal& n) { n.facts.solar_pillars[0] = Pillar{8, 8}; }, kSolarYearStem, 0},
  };
  // Each pair of cases sits just inside and just outside a range: month 1..12, lunar day 1..30,
  // jie day 1..33, gender 0..1, bureau 0..4, each branch anchor 0..11. 289 is 256 + 33, so it
  // would read as a valid 33 if cut to a byte, yet it must be refused.
  for (const Case& c : cases) {
    Natal n;
    c.change(n);
    EXPECT_EQ(n.resolve(c.code), c.value) << c.what;
  }
}

TEST(EvaluateNatalPlacement, NoAxesReadsTheOnlyCell) {
  Natal n;
  // With no axes nothing is read, so an invalid gender does not stop the read of cell 0.
  n.facts.gender = 9;  // nothing is resolved
  std::uint8_t out = kUntouched;
  ASSERT_TRUE(evaluate_natal_placement(table({}, {}, {4}), n.facts, n.anchors, n.body, &out));
  EXPECT_EQ(out, 4);
  // A null output fails even this read.
  EXPECT_FALSE(evaluate_natal_placement(table({}, {}, {4}), n.facts, n.anchors, n.body, nullptr));
}

TEST(EvaluateNatalPlacement, OffsetIsTheSumOfValuesTimesStrides) {
  const Natal n;  // gender 1, bureau 3
  std::vector<std::uint8_t> cells(10);
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<std::uint8_t>(i);
  std::uint8_t out = kUntouched;
  // Gender 1 on stride 5 plus bureau 3 on stride 1 gives offset 5 + 3 = 8.
  ASSERT_TRUE(evaluate_natal_placement(table({kGender, kBureau}, {5, 1}, cells), n.facts, n.anchors, n.body, &out));
  EXPECT_EQ(out, 8);
  // Bureau 3 on stride 2 plus gender 1 on stride 1 gives 6 + 1 = 7: axes follow the order of the
  // inputs list, not of the codes.
  ASSERT_TRUE(evaluate_natal_placement(table({kBureau, kGender}, {2, 1}, cells), n.facts, n.anchors, n.body, &out));
  EXPECT_EQ(out, 7);
  // Every axis value is checked against its radix first.
  ASSERT_TRUE(evaluate_natal_placement(echo(kLunarDayIndex), n.facts, n.anchors, n.body, &out));
  EXPECT_EQ(out, 29 % 12);
  ASSERT_TRUE(evaluate_natal_placement(echo(kSolarDayIndex), n.facts, n.anchors, n.body, &out));
  EXPECT_EQ(out, 32 % 12);
}

TEST(EvaluateNatalPlacement, RefusesInsteadOfReadingPastOrWrapping) {
  const Natal n;  // gender 1, bureau 3, ziwei 5
  struct Case {
    const char* what;
    PlacementTable t;
    bool ok;
  } cases[] = {
      {"strides shorter than inputs", table({kGender}, {}, {0, 1}), false},
      {"strides longer than inputs", table({}, {1}, {0}), false},
      {"cells end at the offset", table({kGender}, {1}, {3}), false},
      {"cell above 11", table({kGender}, {1}, {3, 12}), false},
      {"code above 29", table({30}, {1}, std::vector<std::uint8_t>(12, 0)), false},
      // Value 0 on every axis reads cell 0 whatever the stride.
      {"zero value, huge stride",
       table({kSolarYearStem, kSolarYearBranch}, {~std::uint64_t{0}, ~std::uint64_t{0}}, {6}), true},
      // 2 * 2^63 wraps to 0: must not read cell 0.
      {"product overflow", table({kBureau}, {kHalf}, {6}), false},
      // 2^63 + 2^63 wraps to 0 likewise.
      {"sum overflow", table({kGender, kGender}, {kHalf, kHalf}, {6}), false},
      {"sum just fits, but no cell there", table({kGender, kGender}, {kHalf, kHalf - 1}, {6}), false},
  };
  for (const Case& c : cases) {
    std::uint8_t out = kUntouched;
    // In the last case 2^63 + (2^63 - 1) = 2^64 - 1 does not overflow, so the refusal comes from
    // the offset lying past the single cell.
    EXPECT_EQ(evaluate_natal_placement(c.t, n.facts, n.anchors, n.body, &out), c.ok) << c.what;
    if (!c.ok) {
      // A refused table must leave the output alone; a successful one may overwrite it.
      EXPECT_EQ(out, kUntouched) << c.what;
    }
  }
}

TEST(EvaluateNatalPlacement, AnUnresolvableInputFailsTheTable) {
  Natal n;
  n.anchors[1] = 1;  // solar year jia-chou
  std::uint8_t out = kUntouched;
  // The solar voids derive from the mixed solar year and fail; the lunar voids use the valid lunar
  // year.
  EXPECT_FALSE(evaluate_natal_placement(echo(kSolarZhengKong), n.facts, n.anchors, n.body, &out));
  EXPECT_TRUE(evaluate_natal_placement(echo(kLunarZhengKong), n.facts, n.anchors, n.body, &out));
}

// For a flow layer with coordinate pillar yi-hai (mixed parity is allowed),
// gender 1, body 9 and the Natal anchors.
TEST(EvaluateFlowPlacement, OnlyTheFlowCodesResolve) {
  const Natal n;
  const Pillar coordinate{1, 11};
  for (int code = 0; code < 30; ++code) {
    SCOPED_TRACE(code);
    std::uint8_t out = kUntouched;
    // Each of the thirty codes gets an echo table. Only the ten flow codes may succeed: the solar
    // and lunar year codes both read the coordinate pillar, and the anchors come from Natal, so
    // life is 7.
    const bool ok = evaluate_flow_placement(echo(code), coordinate, 1, &out, &n.anchors, n.body);
    int expected = -1;
    switch (code) {
      case kSolarYearStem: case kLunarYearStem: expected = 1; break;
      case kSolarYearBranch: case kLunarYearBranch: expected = 11; break;
      case kBureau: expected = 3; break;
      case kZiwei: expected = 5; break;
      case kTianfu: expected = 11; break;
      case kLife: expected = 7; break;
      case kBody: expected = 9; break;
      case kGender: expected = 1; break;
      default: break;
    }
    EXPECT_EQ(ok, expected >= 0);
    EXPECT_EQ(ok ? int(out) : -1, expected);
    // The result must agree with input_source_available_in_flow for every code.
    EXPECT_EQ(ok, input_source_available_in_flow(code));
  }
}

TEST(EvaluateFlowPlacement, AnchorCodesNeedAnchors) {
  const Natal n;
  for (RuleInputSource code : {kBureau, kZiwei, kTianfu, kLife}) {
    std::uint8_t out = kUntouched;
    // With no anchors the four anchor codes are refused, and the output stays unchanged.
    EXPECT_FALSE(evaluate_flow_placement(echo(code), Pillar{0, 0}, 0, &out, nullptr, n.body)) << int(code);
    EXPECT_EQ(out, kUntouched);
  }
  std::uint8_t out = kUntouched;
  // Body and gender come from the arguments, so they resolve without anchors.
  EXPECT_TRUE(evaluate_flow_placement(echo(kBody), Pillar{0, 0}, 0, &out, nullptr, 4));
  EXPECT_EQ(out, 4);
  EXPECT_TRUE(evaluate_flow_placement(echo(kGender), Pillar{0, 0}, 0, &out, nullptr, 4));
  EXPECT_EQ(out, 0);
}

TEST(EvaluateFlowPlacement, ArgumentChecks) {
  Natal bad = Natal();
  bad.anchors[anchor::kBureau] = 5;
  bad.anchors[anchor::kZiwei] = 12;
  const PlacementTable none = table({}, {}, {2});
  struct Case {
    const char* what;
    PlacementTable t;
    Pillar pillar;
    std::uint8_t gender, body;
    bool ok;
  } cases[] = {
      {"no axes", none, {1, 0}, 1, 9, true},
      {"gender 2, no axes", none, {1, 0}, 2, 9, false},
      {"stem 10, no axes", none, {10, 0}, 0, 9, false},
      {"branch 12, no axes", none, {0, 12}, 0, 9, false},
      {"body 12", echo(kBody), {0, 0}, 0, 12, false},
      {"length mismatch", table({kGender}, {}, {0, 1}), {0, 0}, 0, 9, false},
      {"product overflow", table({kBody}, {kHalf}, {5}), {0, 0}, 1, 2, false},
      {"zero value, huge stride", table({kSolarYearStem}, {~std::uint64_t{0}}, {5}), {0, 1}, 1, 2, true},
      {"sum overflow", table({kGender, kGender}, {kHalf, kHalf}, {3}), {0, 0}, 1, 9, false},
      {"cell 12", table({kGender}, {1}, {12, 12}), {0, 0}, 1, 9, false},
  };
  for (const Case& c : cases) {
    std::uint8_t out = kUntouched;
    // Gender above 1, a stem above 9 or a branch above 11 fails the call even for a table with no
    // axes. This differs from the natal case, where an invalid gender that no axis read was
    // ignored.
    EXPECT_EQ(evaluate_flow_placement(c.t, c.pillar, c.gender, &out, nullptr, c.body), c.ok) << c.what;
  }
  std::uint8_t out = kUntouched;
  // Natal anchors out of range, bureau 5 and ziwei 12, are refused in flow as well.
  EXPECT_FALSE(evaluate_flow_placement(echo(kBureau), Pillar{0, 0}, 0, &out, &bad.anchors, 0));
  EXPECT_FALSE(evaluate_flow_placement(echo(kZiwei), Pillar{0, 0}, 0, &out, &bad.anchors, 0));
  // A null output is refused.
  EXPECT_FALSE(evaluate_flow_placement(none, Pillar{0, 0}, 0, nullptr, nullptr, 0));
}

}  // namespace
}  // namespace quaven::ziwei
