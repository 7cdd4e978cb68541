#include "ziwei_astrology/engine/chart_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "ziwei_astrology/engine/testing/fixtures.h"
#include "ziwei_astrology/engine/testing/table_builder.h"

namespace quaven::ziwei {
namespace {

namespace src = input_source;
using detail::InputValueTable;

// One natal probe star per input source, each placed at (value mod 12) of
// its single axis, so a probe is placed exactly when its source has a value.
// Plus a star reading several sources, one without axes and one flow star.
struct ProbeTables {
  testing::TableBuilder builder;
  std::array<StarId, kRuleInputSourceCount> probe{};
  StarId multi = kNoStar;
  StarId fixed = kNoStar;
  StarId flow = kNoStar;
  ZiweiCompiledTables tables;

  ProbeTables() {
    for (std::size_t c = 0; c < kRuleInputSourceCount; ++c)
      probe[c] = builder.add_natal_star("probe." + std::string(input_source_name(static_cast<RuleInputSource>(c))),
                                        {static_cast<RuleInputSource>(c)},
                                        [](const std::vector<std::uint8_t>& v) { return std::uint8_t(v[0] % 12); });
    flow = builder.add_flow_star_at("flow", 3);
    multi = builder.add_natal_star(
        "multi", {src::kLunarYearStem, src::kSolarDayStem, src::kLunarMonthIndex, src::kLunarHourStem, src::kSolarDayBranch},
        [](const std::vector<std::uint8_t>&) { return std::uint8_t(0); });
    fixed = builder.add_natal_star_at("fixed", 5);
    tables = builder.finish();
  }
};

// Root facts whose solar and lunar years differ (testing::gui_mao_facts).
NatalChart make_root(const ZiweiCompiledTables& tables, const ChartOptions& options = default_chart_options()) {
  return testing::make_natal_chart(testing::gui_mao_facts(), tables, options);
}

CastingAnchors frame_of(int month, int day, int hour, int stem, const std::uint8_t* bureau = nullptr) {
  CastingAnchors a{};
  EXPECT_EQ(compute_palace_frame(month, day, hour, stem, 0, &a, bureau), 0);
  return a;
}

ZiweiOverrides same_as(const ChartInput& in) {
  return ZiweiOverrides{in.year_stem, in.year_branch, in.month, in.day, in.hour_branch, -1};
}

std::string diff(const InputValueTable& got, const InputValueTable& want) {
  std::string out;
  for (std::size_t c = 0; c < got.size(); ++c)
    if (got[c] != want[c])
      out += std::string(input_source_name(static_cast<RuleInputSource>(c))) + " got " + std::to_string(got[c]) +
             " want " + std::to_string(want[c]) + "; ";
  return out;
}

// The input 3 (ding), 11 (hai), month 6, day 23, hour 2 (yin): its frame has
// life si (5), body you (9), fire6 (4), ziwei chen (4), tianfu zi (0).
const ChartInput kDingHai{3, 11, 6, 23, 2};

TEST(ChartCoreInputValues, WithoutRoot) {
  const CastingAnchors frame = frame_of(6, 23, 2, 3);
  ASSERT_EQ(frame[casting_anchor::kPalaces], 5);
  ASSERT_EQ(frame[casting_anchor::kBody], 9);
  ASSERT_EQ(frame[casting_anchor::kBureau], 4);
  InputValueTable v;
  detail::fill_input_values(kDingHai, same_as(kDingHai), 1, nullptr, nullptr, frame, &v);
  //  year      month           day/hour           lunar year  month      day/hour         anchors
  const InputValueTable want = {3, 11, 3, 7, -1, -1, -1, 2, 3, 11, 3, 7, -1, -1, -1, 2, 4, 4, 0, 5, 9,
                                // ding hai lies in the jia shen decade: voids wei (main, odd stem) and wu
                                7, 6, 7, 6, 5, 5, 22, 22, 1};
  EXPECT_EQ(v, want) << diff(v, want);
}

TEST(ChartCoreInputValues, AnchorSourceAndBureauOverride) {
  const std::uint8_t water2 = 0;
  const CastingAnchors frame = frame_of(6, 23, 2, 3, &water2);
  ASSERT_EQ(frame[casting_anchor::kZiwei], 0);  // water2 on day 23 puts ziwei at zi
  CastingAnchors source{};
  source[casting_anchor::kPalaces] = 8;
  source[casting_anchor::kBody] = 1;
  InputValueTable v;
  detail::fill_input_values(kDingHai, same_as(kDingHai), 0, nullptr, &source, frame, &v);
  EXPECT_EQ(v[src::kBureau], 0);
  EXPECT_EQ(v[src::kZiwei], 0);
  EXPECT_EQ(v[src::kTianfu], 4);
  EXPECT_EQ(v[src::kLife], 8);
  EXPECT_EQ(v[src::kBody], 1);
  EXPECT_EQ(v[src::kGender], 0);
}

TEST(ChartCoreInputValues, DayThirtyAndMonthTwelve) {
  const ChartInput in{0, 0, 12, 30, 11};
  InputValueTable v;
  detail::fill_input_values(in, same_as(in), 0, nullptr, nullptr, frame_of(12, 30, 11, 0), &v);
  EXPECT_EQ(v[src::kLunarDayIndex], 29);
  EXPECT_EQ(v[src::kSolarDayIndex], 29);
  // Month 12 of a jia year is ding chou, both as solar and as lunar month.
  for (auto [stem, branch, index] : {std::array<RuleInputSource, 3>{src::kSolarMonthStem, src::kSolarMonthBranch, src::kSolarMonthIndex},
                                     std::array<RuleInputSource, 3>{src::kLunarMonthStem, src::kLunarMonthBranch, src::kLunarMonthIndex}}) {
    EXPECT_EQ(v[stem], 3);
    EXPECT_EQ(v[branch], 1);
    EXPECT_EQ(v[index], 11);
  }
}

TEST(ChartCoreInputValues, MixedParityYearHasNoVoids) {
  const ChartInput in{0, 1, 1, 1, 0};
  InputValueTable v;
  detail::fill_input_values(in, same_as(in), 0, nullptr, nullptr, frame_of(1, 1, 0, 0), &v);
  EXPECT_EQ(v[src::kSolarYearStem], 0);
  EXPECT_EQ(v[src::kSolarYearBranch], 1);
  for (RuleInputSource c : {src::kSolarZhengKong, src::kSolarFuKong, src::kLunarZhengKong, src::kLunarFuKong})
    EXPECT_EQ(v[c], -1) << int(c);
}

// The root's own values, from resolve_natal_input: solar jia chen (voids yin,
// mao), bing yin month, geng wu day, geng chen hour; lunar gui mao (voids si,
// chen), yi chou month; life you (9), body si (5), wood3, ziwei zi, tianfu chen.
const InputValueTable kRootValues = {0, 4, 2, 2, 6, 6, 6, 4, 9, 3, 1, 1, 6, 6, 6, 4, 1, 0, 4, 9, 5,
                                     2, 3, 5, 4, 0, 11, 24, 9, 0};

class ChartCoreWithRoot : public ::testing::Test {
 protected:
  ProbeTables probes_;
  NatalChart root_ = make_root(probes_.tables);

  InputValueTable values(const ZiweiOverrides& o, const CastingAnchors* source = nullptr) {
    const ChartInput in = {o.year_stem != -1 ? o.year_stem : 9, o.year_branch != -1 ? o.year_branch : 3,
                           o.month != -1 ? o.month : 12, o.day != -1 ? o.day : 25,
                           o.hour_branch != -1 ? o.hour_branch : 4};
    const std::uint8_t bureau = root_.anchors[anchor::kBureau];
    const CastingAnchors frame = frame_of(in.month, in.day, in.hour_branch, in.year_stem, &bureau);
    InputValueTable v;
    detail::fill_input_values(in, o, 0, &root_, source, frame, &v);
    return v;
  }
};

TEST_F(ChartCoreWithRoot, RootFrameIsTheHandWorkedOne) {
  EXPECT_EQ(root_.anchors[anchor::kPalaces], 9);
  EXPECT_EQ(root_.body_branch, 5);
  EXPECT_EQ(root_.anchors[anchor::kBureau], 1);
  EXPECT_EQ(root_.anchors[anchor::kZiwei], 0);
  EXPECT_EQ(root_.anchors[anchor::kTianfu], 4);
}

TEST_F(ChartCoreWithRoot, NothingOverriddenKeepsTheRootsValues) {
  const InputValueTable v = values(ZiweiOverrides{});
  EXPECT_EQ(v, kRootValues) << diff(v, kRootValues);
}

TEST_F(ChartCoreWithRoot, OverrideRows) {
  struct Case {
    const char* name;
    ZiweiOverrides overrides;
    std::vector<std::pair<RuleInputSource, std::int32_t>> changed;  // all else as the root's
  } cases[] = {
      // Bing: the lunar month becomes xin chou from month 12; the solar month
      // is the root's yin month restated under bing, geng yin. Bing chen has
      // voids zi and chou; bing with the lunar mao branch has none.
      {"year stem",
       {2, -1, -1, -1, -1, -1},
       {{0, 2}, {8, 2}, {2, 6}, {3, 2}, {25, 0}, {10, 7}, {11, 1}, {26, 11}, {21, 0}, {22, 1}, {23, -1}, {24, -1}}},
      {"year branch",
       {-1, 10, -1, -1, -1, -1},
       // jia xu: voids shen, you; gui xu mixes parity
       {{1, 10}, {9, 10}, {21, 8}, {22, 9}, {23, -1}, {24, -1}}},
      // Month 3 is wu chen under the solar jia year, bing chen under the lunar gui year.
      {"month", {-1, -1, 3, -1, -1, -1}, {{2, 4}, {3, 4}, {25, 2}, {10, 2}, {11, 4}, {26, 2}}},
      // Day 3 in wood3 puts ziwei and tianfu together at yin.
      {"day", {-1, -1, -1, 3, -1, -1}, {{27, 2}, {28, 2}, {17, 2}, {18, 2}}},
      // Wei hour on a geng day is gui wei.
      {"hour", {-1, -1, -1, -1, 7, -1}, {{6, 9}, {7, 7}, {14, 9}, {15, 7}}},
  };
  for (const Case& c : cases) {
    InputValueTable want = kRootValues;
    for (auto [code, value] : c.changed) want[code] = value;
    const InputValueTable v = values(c.overrides);
    EXPECT_EQ(v, want) << c.name << ": " << diff(v, want);
  }
}

// A root whose solar and lunar day pillars differ (geng wu and xin wei):
// each hour stem must come from its own side's day stem.
TEST(ChartCoreWithSplitDayRoot, EachHourStemFollowsItsOwnDayStem) {
  ProbeTables probes;
  const NatalChart root = testing::make_natal_chart(testing::split_day_facts(), probes.tables);
  struct Case {
    const char* name;
    std::int32_t hour;  // -1: not overridden
    std::int32_t solar_hour_stem, lunar_hour_stem;
  } cases[] = {
      {"root's hour", -1, 6, 8},  // geng chen, ren chen
      {"wei hour", 7, 9, 1},      // gui wei from geng, yi wei from xin
      {"zi hour", 0, 2, 4},       // bing zi from geng, wu zi from xin
  };
  for (const Case& c : cases) {
    ZiweiOverrides o;
    o.hour_branch = c.hour;
    ChartInput in = effective_input(root);
    if (c.hour != -1) in.hour_branch = c.hour;
    const std::uint8_t bureau = root.anchors[anchor::kBureau];
    ChartCore core;
    ASSERT_EQ(build_chart_core(in, o, 0, default_chart_options(), probes.tables, &root, nullptr, &bureau, &core), 0)
        << c.name;
    EXPECT_EQ(core.positions[probes.probe[src::kSolarHourStem]], c.solar_hour_stem) << c.name;
    EXPECT_EQ(core.positions[probes.probe[src::kLunarHourStem]], c.lunar_hour_stem) << c.name;
    EXPECT_EQ(core.positions[probes.probe[src::kSolarDayStem]], 6) << c.name;
    EXPECT_EQ(core.positions[probes.probe[src::kLunarDayStem]], 7) << c.name;
  }
}

TEST_F(ChartCoreWithRoot, AnchorSourceReplacesLifeAndBody) {
  CastingAnchors source{};
  source[casting_anchor::kPalaces] = 2;
  source[casting_anchor::kBody] = 7;
  const InputValueTable v = values(ZiweiOverrides{}, &source);
  EXPECT_EQ(v[src::kLife], 2);
  EXPECT_EQ(v[src::kBody], 7);
}

TEST_F(ChartCoreWithRoot, CoreWithoutOverridesPlacesLikeTheRoot) {
  const ChartInput in = effective_input(root_);
  const std::uint8_t bureau = root_.anchors[anchor::kBureau];
  ChartCore core;
  ASSERT_EQ(build_chart_core(in, ZiweiOverrides{}, 0, default_chart_options(), probes_.tables, &root_, nullptr, &bureau,
                             &core),
            0);
  EXPECT_TRUE(core.omitted.empty());
  EXPECT_EQ(core.palace_sets, root_.palace_sets);
  EXPECT_EQ(core.masks, root_.masks);
  EXPECT_EQ(core.year_transform_stem, 9);
}

TEST_F(ChartCoreWithRoot, YearTransformStemFollowsTheBoundary) {
  ChartOptions solar = default_chart_options();
  solar.sihua_boundary = 0;
  const ChartInput in = effective_input(root_);
  ChartCore core;
  ASSERT_EQ(build_chart_core(in, ZiweiOverrides{}, 0, solar, probes_.tables, &root_, nullptr, nullptr, &core), 0);
  EXPECT_EQ(core.year_transform_stem, 0);  // the solar jia year
  ZiweiOverrides o;
  o.year_stem = 4;
  ChartInput over = in;
  over.year_stem = 4;
  ASSERT_EQ(build_chart_core(over, o, 0, solar, probes_.tables, &root_, nullptr, nullptr, &core), 0);
  EXPECT_EQ(core.year_transform_stem, 4);
  EXPECT_EQ(core.year_sihua, probes_.tables.sihua[4]);
}

// Checks the invariants of a built core against its tables.
void expect_consistent(const ChartCore& core, const ZiweiCompiledTables& tables) {
  ASSERT_EQ(core.positions.size(), tables.star_count);
  ASSERT_EQ(core.masks.size(), tables.star_count);
  for (StarId s = 0; s < tables.star_count; ++s) {
    int holders = 0;
    for (std::uint8_t b = 0; b < 12; ++b) {
      ASSERT_EQ(core.palace_sets[b].size(), tables.star_count);
      if (core.palace_sets[b].test(s)) {
        ++holders;
        EXPECT_EQ(core.positions[s], b) << s;
      }
    }
    EXPECT_LE(holders, 1) << s;
    if (holders == 0) {
      EXPECT_EQ(core.positions[s], kNoPosition) << s;
    }
    bool omitted = false;
    for (const OmittedPlacement& o : core.omitted) omitted |= o.star_id == s;
    if (tables.is_natal[s]) {
      EXPECT_NE(omitted, holders == 1) << "natal star " << s;
    } else {
      EXPECT_TRUE(!omitted && holders == 0) << "flow star " << s;
    }
  }
}

TEST(BuildChartCore, WithoutRootOmitsDayAndHourStemStars) {
  ProbeTables p;
  ChartCore core;
  ASSERT_EQ(build_casting_core(kDingHai, 1, 0, p.tables, &core, nullptr), 0);
  expect_consistent(core, p.tables);

  ASSERT_EQ(core.omitted.size(), 7u);
  const RuleInputSource unset[] = {src::kSolarDayStem, src::kSolarDayBranch, src::kSolarHourStem,
                                   src::kLunarDayStem, src::kLunarDayBranch, src::kLunarHourStem};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(core.omitted[i].star_id, p.probe[unset[i]]);
    EXPECT_EQ(core.omitted[i].missing_inputs, std::vector<RuleInputSource>{unset[i]});
  }
  // In the order its table lists them, not by code.
  EXPECT_EQ(core.omitted[6].star_id, p.multi);
  EXPECT_EQ(core.omitted[6].missing_inputs,
            (std::vector<RuleInputSource>{src::kSolarDayStem, src::kLunarHourStem, src::kSolarDayBranch}));

  // Every other probe stands at its source's value mod 12.
  const InputValueTable want = {3, 11, 3, 7, -1, -1, -1, 2, 3, 11, 3, 7, -1, -1, -1, 2, 4, 4, 0, 5, 9,
                                7, 6, 7, 6, 5, 5, 22, 22, 1};
  for (std::size_t c = 0; c < kRuleInputSourceCount; ++c)
    EXPECT_EQ(core.positions[p.probe[c]], want[c] < 0 ? kNoPosition : want[c] % 12) << c;
  EXPECT_EQ(core.positions[p.fixed], 5);  // no axes: its single cell
  EXPECT_EQ(core.positions[p.flow], kNoPosition);

  EXPECT_EQ(core.fingerprint, p.tables.fingerprint);
  EXPECT_EQ(core.input, kDingHai);
  EXPECT_EQ(core.gender, 1);
  EXPECT_EQ(core.anchors, frame_of(6, 23, 2, 3));
  EXPECT_EQ(core.year_transform_stem, 3);
  EXPECT_EQ(core.life_master, 0xFFFF);  // tables without masters
  EXPECT_EQ(core.body_master, 0xFFFF);
}

TEST(BuildChartCore, MixedParityYearOmitsVoidStars) {
  ProbeTables p;
  ChartCore core;
  ASSERT_EQ(build_casting_core(ChartInput{0, 1, 1, 1, 0}, 0, 0, p.tables, &core, nullptr), 0);
  expect_consistent(core, p.tables);
  std::vector<StarId> omitted;
  for (const OmittedPlacement& o : core.omitted) omitted.push_back(o.star_id);
  for (RuleInputSource c : {src::kSolarZhengKong, src::kSolarFuKong, src::kLunarZhengKong, src::kLunarFuKong})
    EXPECT_NE(std::find(omitted.begin(), omitted.end(), p.probe[c]), omitted.end()) << int(c);
  EXPECT_EQ(core.positions[p.probe[src::kSolarYearBranch]], 1);
}

TEST(BuildChartCore, CastingModeAndBureau) {
  ProbeTables p;
  ChartCore core;
  ASSERT_EQ(build_casting_core(kDingHai, 0, 1, p.tables, &core, nullptr), 0);
  // Chart mode 1 puts life on the body branch: ji you, earth5, ziwei and tianfu at shen.
  EXPECT_EQ(core.anchors[casting_anchor::kPalaces], 9);
  EXPECT_EQ(core.anchors[casting_anchor::kBureau], 3);
  EXPECT_EQ(core.positions[p.probe[src::kLife]], 9);
  EXPECT_EQ(core.positions[p.probe[src::kZiwei]], 8);

  const std::uint8_t water2 = 0;
  ASSERT_EQ(build_casting_core(kDingHai, 0, 0, p.tables, &core, &water2), 0);
  EXPECT_EQ(core.anchors[casting_anchor::kBureau], 0);
  EXPECT_EQ(core.positions[p.probe[src::kBureau]], 0);
  EXPECT_EQ(core.positions[p.probe[src::kZiwei]], 0);
  EXPECT_EQ(core.positions[p.probe[src::kTianfu]], 4);
}

TEST(BuildChartCore, Masters) {
  testing::TableBuilder b;
  std::array<StarId, 12> ids{};
  for (int i = 0; i < 12; ++i) ids[i] = b.add_natal_star_at("m" + std::to_string(i), std::uint8_t(i));
  std::array<StarId, 12> reversed{};
  for (int i = 0; i < 12; ++i) reversed[i] = ids[11 - i];
  struct Case {
    MasterSource life_source, body_source;
    StarId life, body;
  } cases[] = {
      // life si (5); input year branch hai (11)
      {kMasterByLifeBranch, kMasterByBoundaryYearBranch, ids[5], reversed[11]},
      {kMasterByLunarYearBranch, kMasterByLifeBranch, ids[11], reversed[5]},
      {kMasterBySolarYearBranch, kMasterBySolarYearBranch, ids[11], reversed[11]},
  };
  for (const Case& c : cases) {
    b.set_masters(ids, reversed, c.life_source, c.body_source);
    const ZiweiCompiledTables tables = b.finish();
    ChartCore core;
    ASSERT_EQ(build_casting_core(kDingHai, 0, 0, tables, &core, nullptr), 0);
    EXPECT_EQ(core.life_master, c.life) << int(c.life_source);
    EXPECT_EQ(core.body_master, c.body) << int(c.body_source);
  }
}

TEST(BuildChartCore, MasksUseTheFramesStems) {
  testing::TableBuilder b;
  const StarId first = b.add_natal_star_at("first", 0);
  const StarId star = b.add_natal_star_at("star", 5);  // si
  // A ding year gives si the stem yi and hai (opposite) the stem xin.
  b.set_sihua(3, {star, first, first, first});  // the year's lu
  b.set_sihua(1, {first, star, first, first});  // own palace's quan
  b.set_sihua(7, {first, first, star, first});  // opposite palace's ke
  const ZiweiCompiledTables tables = b.finish();
  ChartCore core;
  ASSERT_EQ(build_casting_core(kDingHai, 0, 0, tables, &core, nullptr), 0);
  EXPECT_EQ(core.masks[star], (1u << 0) | (1u << 5) | (1u << 10));
  EXPECT_EQ(core.year_sihua, (SihuaStars{star, first, first, first}));
}

// The handle forms build what the plain forms build and refuse an empty
// handle; with a root as well as without.
TEST(BuildChartCore, ThroughAHandle) {
  ProbeTables p;
  ValidatedTables handle;
  ASSERT_EQ(make_validated_tables(std::make_shared<const ZiweiCompiledTables>(p.tables), &handle), 0);
  const NatalChart root = testing::make_natal_chart(testing::split_day_facts(), p.tables);
  ZiweiOverrides hour;
  hour.hour_branch = 7;
  ChartInput root_in = effective_input(root);
  root_in.hour_branch = 7;

  ChartCore by_tables, by_handle;
  ASSERT_EQ(build_casting_core(kDingHai, 1, 2, p.tables, &by_tables, nullptr), 0);
  ASSERT_EQ(build_casting_core(kDingHai, 1, 2, handle, &by_handle, nullptr), 0);
  EXPECT_EQ(by_handle.anchors, by_tables.anchors);
  EXPECT_EQ(by_handle.positions, by_tables.positions);
  EXPECT_EQ(by_handle.masks, by_tables.masks);
  EXPECT_EQ(by_handle.omitted.size(), by_tables.omitted.size());

  const ChartOptions options = default_chart_options();
  ASSERT_EQ(build_chart_core(root_in, hour, 0, options, p.tables, &root, nullptr, nullptr, &by_tables), 0);
  ASSERT_EQ(build_chart_core(root_in, hour, 0, options, handle, &root, nullptr, nullptr, &by_handle), 0);
  EXPECT_EQ(by_handle.positions, by_tables.positions);
  EXPECT_EQ(by_handle.year_transform_stem, by_tables.year_transform_stem);

  // Refusals other than the table check stay.
  EXPECT_EQ(build_casting_core(kDingHai, 2, 0, handle, &by_handle, nullptr), -1);
  EXPECT_EQ(build_chart_core(kDingHai, same_as(kDingHai), 0, default_casting_options(), handle, nullptr, nullptr,
                             nullptr, nullptr),
            -1);
  const ChartCore kept = by_handle;
  const ValidatedTables empty;
  EXPECT_EQ(build_casting_core(kDingHai, 1, 2, empty, &by_handle, nullptr), -1);
  EXPECT_EQ(build_chart_core(root_in, hour, 0, options, empty, &root, nullptr, nullptr, &by_handle), -1);
  EXPECT_EQ(by_handle.positions, kept.positions);
  EXPECT_EQ(by_handle.input, kept.input);
}

TEST(BuildChartCore, Refusals) {
  ProbeTables p;
  ChartCore before;
  ASSERT_EQ(build_casting_core(kDingHai, 0, 0, p.tables, &before, nullptr), 0);
  const ChartOptions good = default_casting_options();
  ZiweiCompiledTables unstamped = p.tables;
  unstamped.fingerprint = 0;
  const std::uint8_t bureau5 = 5;
  // An anchor source whose life branch is beyond its radix fails the build
  // instead of turning the star into an omitted one.
  CastingAnchors bad_life{};
  bad_life[casting_anchor::kPalaces] = 12;

  struct Case {
    const char* name;
    ChartInput input = kDingHai;
    ZiweiOverrides overrides = same_as(kDingHai);
    std::uint8_t gender = 0;
    ChartOptions options = default_casting_options();
    const ZiweiCompiledTables* tables = nullptr;
    const CastingAnchors* source = nullptr;
    const std::uint8_t* bureau = nullptr;
  };
  auto with = [&](const char* name, auto edit) {
    Case c;
    c.name = name;
    c.options = good;
    c.tables = &p.tables;
    edit(c);
    return c;
  };
  const Case cases[] = {
      with("year stem 10", [](Case& c) { c.input.year_stem = 10; }),
      with("year branch -1", [](Case& c) { c.input.year_branch = -1; }),
      with("month 0", [](Case& c) { c.input.month = 0; }),
      with("month 13", [](Case& c) { c.input.month = 13; }),
      with("day 31", [](Case& c) { c.input.day = 31; }),
      with("hour 12", [](Case& c) { c.input.hour_branch = 12; }),
      with("override month 0", [](Case& c) { c.overrides.month = 0; }),
      with("override day 31", [](Case& c) { c.overrides.day = 31; }),
      with("override stem -2", [](Case& c) { c.overrides.year_stem = -2; }),
      with("update_bureau 2", [](Case& c) { c.overrides.update_bureau = 2; }),
      with("gender 2", [](Case& c) { c.gender = 2; }),
      with("wu_hu_dun 2", [](Case& c) { c.options.wu_hu_dun_boundary = 2; }),
      with("sihua 2", [](Case& c) { c.options.sihua_boundary = 2; }),
      with("body master 2", [](Case& c) { c.options.body_master_boundary = 2; }),
      with("chart mode 3", [](Case& c) { c.options.chart_mode = 3; }),
      with("unstamped tables", [&](Case& c) { c.tables = &unstamped; }),
      with("bureau 5", [&](Case& c) { c.bureau = &bureau5; }),
      with("life beyond radix", [&](Case& c) { c.source = &bad_life; }),
  };
  for (const Case& c : cases) {
    ChartCore out = before;
    EXPECT_EQ(build_chart_core(c.input, c.overrides, c.gender, c.options, *c.tables, nullptr, c.source, c.bureau, &out),
              -1)
        << c.name;
    EXPECT_EQ(out.input, before.input) << c.name;
    EXPECT_EQ(out.palace_sets, before.palace_sets) << c.name;
    EXPECT_EQ(out.positions, before.positions) << c.name;
    EXPECT_EQ(out.omitted.size(), before.omitted.size()) << c.name;
  }
  EXPECT_EQ(build_chart_core(kDingHai, same_as(kDingHai), 0, good, p.tables, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(build_casting_core(kDingHai, 0, 3, p.tables, &before, nullptr), -1);
  EXPECT_EQ(build_casting_core(kDingHai, 0, 0, unstamped, &before, nullptr), -1);
  EXPECT_EQ(before.input, kDingHai);
}

// A value past the radix on the last axis of a two-axis table still lands
// inside the table's cells (ding: 3 x 12 + 12 is cell 48 of 120), so only
// the radix check can refuse it; it must not become an omission either.
TEST(BuildChartCore, InputAtItsRadixFailsTheBuild) {
  testing::TableBuilder b;
  const StarId star = b.add_natal_star("year_body", {src::kLunarYearStem, src::kBody},
                                       [](const std::vector<std::uint8_t>& v) { return std::uint8_t(v[1]); });
  const ZiweiCompiledTables tables = b.finish();
  ChartCore before;
  ASSERT_EQ(build_casting_core(kDingHai, 0, 0, tables, &before, nullptr), 0);
  ASSERT_EQ(before.positions[star], 9);  // the frame's body you

  for (std::uint8_t body : {11, 12, 13}) {
    CastingAnchors source{};
    source[casting_anchor::kPalaces] = 5;
    source[casting_anchor::kBody] = body;
    ChartCore out = before;
    const int status = build_chart_core(kDingHai, same_as(kDingHai), 0, default_casting_options(), tables, nullptr,
                                        &source, nullptr, &out);
    if (body == 11) {
      ASSERT_EQ(status, 0);
      EXPECT_EQ(out.positions[star], 11);
      continue;
    }
    EXPECT_EQ(status, -1) << int(body);
    EXPECT_EQ(out.positions, before.positions) << int(body);
    EXPECT_TRUE(out.omitted.empty()) << int(body);
  }
}

}  // namespace
}  // namespace quaven::ziwei
