/*
 * Tests the flow-layer functions against tables the test builds itself: flow_builder adds three
 * natal stars and five flow stars, each flow star read from different inputs and one at a fixed
 * branch, so each expected branch can be traced by hand. FlowLayerTest builds one natal chart from
 * those tables and gives helpers for reading every star's branch, for the five headers of one
 * target and for charts with n appended layers. Each refusal test starts from a valid value,
 * spoils one field, and checks both the -1 and that the output or list is unchanged.
 * FlowLayerHandleTest runs the same work through a ValidatedTables handle and compares the layers
 * with those from the named forms.
 */
#include "ziwei_astrology/engine/flow_layer.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ziwei_astrology/engine/anchors.h"
#include "ziwei_astrology/engine/testing/fixtures.h"
#include "ziwei_astrology/engine/testing/table_builder.h"

namespace quaven::ziwei {
namespace {

using testing::TableBuilder;
namespace in = input_source;

// Eight jia zi pillars, month 1, day 1: life and body yin, fire6, ziwei you,
// tianfu wei, palace i at (2 - i).
ChartFacts jia_zi_facts(std::uint8_t gender) {
  // Only gender and the lunar month and day are set; every other fact keeps ChartFacts' default,
  // and the fixed branches expected below rest on those defaults.
  ChartFacts f;
  f.gender = gender;
  f.lunar.lunar_month = 1;
  f.lunar.lunar_day = 1;
  f.effective_lunar_month = 1;
  return f;
}

struct Stars {
  // The ids the builder returns, so tests index positions by star rather than by a fixed number.
  StarId ziwei, tianfu, lucun, liu_lu, liu_ma, liu_life, liu_body_bureau, liu_fixed;
};

TableBuilder flow_builder(Stars* s) {
  TableBuilder b;
  // Passes its one input through as the branch, so ziwei and tianfu sit where the natal anchors
  // put them.
  auto same = [](const std::vector<std::uint8_t>& v) { return v[0]; };
  s->ziwei = b.add_natal_star("ziwei", {in::kZiwei}, same);
  s->tianfu = b.add_natal_star("tianfu", {in::kTianfu}, same);
  // lucun and liu_lu share one table but read different inputs; with Pillar{3, 9} liu_lu takes
  // element 3, which is 6, the value in the first expected vector, so the flow reads the pillar's
  // stem.
  s->lucun = b.add_natal_star("lucun", {in::kLunarYearStem}, {2, 3, 5, 6, 5, 6, 8, 9, 11, 0});
  s->liu_lu = b.add_flow_star("liu_lu", {in::kSolarYearStem}, {2, 3, 5, 6, 5, 6, 8, 9, 11, 0});
  // Indexed by branch mod 4: branch 9 gives 9 % 4 = 1 and so 11; branch 2 gives index 2 and so 8,
  // the value in the mixed vector.
  s->liu_ma = b.add_flow_star("liu_ma", {in::kLunarYearBranch}, [](const std::vector<std::uint8_t>& v) {
    static const std::uint8_t horse[4] = {2, 11, 8, 5};
    return horse[v[0] % 4];
  });
  // A life branch of 2 gives 2 for gender 0 and (2 + 6) % 12 = 8 for gender 1, the two values the
  // first test expects for this star.
  s->liu_life = b.add_flow_star("liu_life", {in::kLife, in::kGender},
                                [](const std::vector<std::uint8_t>& v) { return (v[0] + 6 * v[1]) % 12; });
  // Neither the pillar nor the gender enters this sum, so both vectors of the first test expect
  // the same 6.
  s->liu_body_bureau = b.add_flow_star("liu_body_bureau", {in::kBody, in::kBureau},
                                       [](const std::vector<std::uint8_t>& v) { return (v[0] + v[1]) % 12; });
  // Always at branch 5, whatever the inputs, which makes it a known star for the spoils that put a
  // star in two branches.
  s->liu_fixed = b.add_flow_star_at("liu_fixed", 5);
  // Only stem 3 gets transforms here; tianfu appears twice, which start_flow_layer allows because
  // it only checks each id against the star count.
  b.set_sihua(3, {s->tianfu, s->lucun, s->ziwei, s->tianfu});
  return b;
}

NatalChart natal_for(const ZiweiCompiledTables& tables, std::uint8_t gender) {
  return testing::make_natal_chart(jia_zi_facts(gender), tables);
}

class FlowLayerTest : public ::testing::Test {
 protected:
  // Members are built in declaration order (s_, tables_, natal_), so flow_builder fills s_ first
  // and natal_for sees finished tables; reordering the members would break this.
  FlowLayerTest() : tables_(flow_builder(&s_).finish()), natal_(natal_for(tables_, 0)) {}

  // Every star's branch, checked against the one-star read of each.
  std::vector<std::uint8_t> positions(const FlowLayer& layer) {
    std::vector<std::uint8_t> out;
    EXPECT_EQ(flow_star_positions(layer, &out), 0);
    // Runs to out.size() inclusive, so the last pass reads an id one past the layer's stars, which
    // must still return 0 and kNoPosition.
    for (StarId star = 0; star <= out.size(); ++star) {
      // 42 is not a branch, so a call that leaves branch unwritten fails the comparison.
      std::uint8_t branch = 42;
      EXPECT_EQ(flow_star_position(layer, star, &branch), 0);
      EXPECT_EQ(branch, star < out.size() ? out[star] : kNoPosition) << "star " << star;
    }
    return out;
  }

  // The five limit headers of the 2024-03-15 target, decade first.
  std::array<LimitHeader, 5> target_headers() {
    // Each finer flow is computed from the coarser one it sits in, so the five headers all belong
    // to the same target.
    DecadeFlow decade;
    YearlyFlow year;
    MonthlyFlow month;
    DailyFlow day;
    HourlyFlow hour;
    EXPECT_EQ(compute_decade_flow(natal_, 1984, 2024, 0, &decade), 0);
    EXPECT_EQ(compute_yearly_flow(natal_, 2024, &year), 0);
    EXPECT_EQ(compute_monthly_flow_by_sequence(natal_, 2024, 3, 3, false, 1, 0, &month), 0);
    EXPECT_EQ(compute_daily_flow(natal_, month, 15, 1, &day), 0);  // yi: mixed parity is fine
    EXPECT_EQ(compute_hourly_flow_from_pillar(natal_, day, Pillar{0, 0}, 2, &hour), 0);
    return {decade.header, year.header, month.header, day.header, hour.header};
  }

  LayeredChart layered(int levels) {
    LayeredChart chart;
    chart.natal = natal_;
    for (int level = 0; level < levels; ++level) {
      // Header fields go level, stem, branch, palace_index; stem = level and branch = 2 * level
      // stay in range for levels 0..4.
      const LimitHeader header{static_cast<ZiweiFlowLevel>(level), static_cast<std::uint8_t>(level),
                               static_cast<std::uint8_t>(2 * level), 0};
      EXPECT_EQ(append_flow_layer(&chart, &header, tables_), 0);
    }
    return chart;
  }

  Stars s_{};
  ZiweiCompiledTables tables_;
  NatalChart natal_;
};

TEST_F(FlowLayerTest, PlacesFlowStarsFromThePillarAndTheNatalFrame) {
  FlowLayer layer;
  // Placing reads no layer list, so a yearly layer can be placed here with no decade layer.
  ASSERT_EQ(place_flow_stars(kFlowYearly, Pillar{3, 9}, natal_, tables_, &layer), 0);
  EXPECT_EQ(layer.fingerprint, tables_.fingerprint);
  EXPECT_EQ(layer.level, kFlowYearly);
  EXPECT_EQ(layer.coordinate_stem, 3);
  EXPECT_EQ(layer.coordinate_branch, 9);
  EXPECT_EQ(layer.life_branch, 9);
  // tables_.sihua[3] as set in flow_builder, taken from the pillar's stem.
  EXPECT_EQ(layer.transforms, (SihuaStars{s_.tianfu, s_.lucun, s_.ziwei, s_.tianfu}));
  // liu_lu by the ding stem: wu; liu_ma by you: hai; natal life yin with
  // gender 0; body yin + fire6 (4): wu; fixed si. Natal stars are not here.
  const std::vector<std::uint8_t> expected = {kNoPosition, kNoPosition, kNoPosition, 6, 11, 2, 6, 5};
  EXPECT_EQ(positions(layer), expected);

  // The coordinate pillar need not share parity; the natal gender is read.
  const NatalChart other = natal_for(tables_, 1);
  // Reusing layer is fine: a successful place replaces the whole layer by a move.
  ASSERT_EQ(place_flow_stars(kFlowDaily, Pillar{1, 2}, other, tables_, &layer), 0);
  const std::vector<std::uint8_t> mixed = {kNoPosition, kNoPosition, kNoPosition, 3, 8, 8, 6, 5};
  EXPECT_EQ(positions(layer), mixed);
  // Stem 1 gets no set_sihua call here, so the test compares with the tables' own entry instead of
  // spelling it out.
  EXPECT_EQ(layer.transforms, tables_.sihua[1]);
}

// The jia zi chart has its body in the life palace; this one has not.
TEST_F(FlowLayerTest, BodyBranchIsReadApartFromTheLifeBranch) {
  // testing::gui_mao_facts: life you, body si, wood3.
  const NatalChart natal = testing::make_natal_chart(testing::gui_mao_facts(), tables_);
  // These asserts fix the fixture's facts, so a changed fixture fails here rather than in the sums
  // below.
  ASSERT_EQ(natal.anchors[anchor::kPalaces], 9);
  ASSERT_EQ(natal.body_branch, 5);
  ASSERT_EQ(natal.anchors[anchor::kBureau], 1);
  FlowLayer layer;
  ASSERT_EQ(place_flow_stars(kFlowYearly, Pillar{3, 9}, natal, tables_, &layer), 0);
  EXPECT_EQ(positions(layer)[s_.liu_body_bureau], 6);  // body si + wood3 (1)
  EXPECT_EQ(positions(layer)[s_.liu_life], 9);
}

TEST_F(FlowLayerTest, PlaceFlowStarsRefusals) {
  // Each copy spoils one field that natal_usable checks: body 11 or less, gender 0 or 1, valid
  // anchors, and a nonzero fingerprint equal to the tables'.
  NatalChart body12 = natal_;
  body12.body_branch = 12;
  NatalChart gender2 = natal_;
  gender2.gender = 2;
  NatalChart bad_anchors = natal_;
  bad_anchors.anchors[anchor::kZiwei] = 12;
  NatalChart no_fingerprint = natal_;
  no_fingerprint.fingerprint = 0;
  ZiweiCompiledTables other_fingerprint = tables_;
  other_fingerprint.fingerprint ^= 1;
  ZiweiCompiledTables invalid = tables_;
  // Changes nothing about placement; it only makes the table check in tables_for fail for the
  // named form.
  invalid.table_version = 0;

  struct Case {
    const char* name;
    ZiweiFlowLevel level;
    Pillar pillar;
    const NatalChart& natal;
    const ZiweiCompiledTables& tables;
  };
  const Case cases[] = {
      {"body 12", 0, {0, 0}, body12, tables_},
      {"gender 2", 0, {0, 0}, gender2, tables_},
      {"anchors", 0, {0, 0}, bad_anchors, tables_},
      {"natal fingerprint 0", 0, {0, 0}, no_fingerprint, tables_},
      {"tables of another fingerprint", 0, {0, 0}, natal_, other_fingerprint},
      {"invalid tables", 0, {0, 0}, natal_, invalid},
      {"stem 10", 0, {10, 0}, natal_, tables_},
      {"branch 12", 0, {0, 12}, natal_, tables_},
      {"level 5", 5, {0, 0}, natal_, tables_},
  };
  // Values no successful place would write (level 9 is out of range); the layer is built in a
  // local and moved out only on success, so they must survive.
  FlowLayer sentinel;
  sentinel.level = 9;
  sentinel.fingerprint = 123;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowLayer out = sentinel;
    EXPECT_EQ(place_flow_stars(c.level, c.pillar, c.natal, c.tables, &out), -1);
    EXPECT_EQ(out.level, 9);
    EXPECT_EQ(out.fingerprint, 123u);
    // A default FlowLayer has empty sets, so no partial fill reached out.
    EXPECT_TRUE(out.flow_sets[0].empty());
  }
  // A null out is checked inside place_guarded's try block, before any table is looked at.
  EXPECT_EQ(place_flow_stars(0, Pillar{0, 0}, natal_, tables_, nullptr), -1);
}

TEST(InitFlowLayerTest, BuildsAnEmptyLayerOrRefuses) {
  const SihuaStars ok = {0, 1, 2, 3};
  FlowLayer layer;
  // Star count 70 is arbitrary; every set must come back 70 bits wide with none set.
  ASSERT_EQ(init_flow_layer(kFlowHourly, Pillar{9, 0}, 77, 70, ok, &layer), 0);
  EXPECT_EQ(layer.level, kFlowHourly);
  EXPECT_EQ(layer.coordinate_stem, 9);
  EXPECT_EQ(layer.coordinate_branch, 0);
  EXPECT_EQ(layer.life_branch, 0);
  EXPECT_EQ(layer.fingerprint, 77u);
  EXPECT_EQ(layer.transforms, ok);
  for (const DynamicBitset& set : layer.flow_sets) {
    EXPECT_EQ(set.size(), 70u);
    EXPECT_TRUE(set.none());
  }

  // Id 70 equals the star count, so start_flow_layer's star >= star_count check refuses it; the
  // same check refuses kNoStar.
  const SihuaStars too_big = {0, 1, 2, 70};
  const SihuaStars none = {0, 1, 2, kNoStar};
  struct Case {
    const char* name;
    ZiweiFlowLevel level;
    Pillar pillar;
    std::uint64_t fingerprint;
    const SihuaStars& transforms;
  };
  const Case cases[] = {
      {"level 5", 5, {0, 0}, 77, ok},           {"fingerprint 0", 0, {0, 0}, 0, ok},
      {"stem 10", 0, {10, 0}, 77, ok},          {"branch 12", 0, {0, 12}, 77, ok},
      {"star = count", 0, {0, 0}, 77, too_big}, {"no star", 0, {0, 0}, 77, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // out starts as the valid hourly layer, so a refusal must leave level at kFlowHourly.
    FlowLayer out = layer;
    EXPECT_EQ(init_flow_layer(c.level, c.pillar, c.fingerprint, 70, c.transforms, &out), -1);
    EXPECT_EQ(out.level, kFlowHourly);
  }
  EXPECT_EQ(init_flow_layer(0, Pillar{0, 0}, 77, 70, ok, nullptr), -1);
}

TEST_F(FlowLayerTest, BuildFlowLayerChecksTheHeader) {
  FlowLayer built, placed;
  // Palace index 5 is only range-checked by header_usable; level, stem and branch go on to
  // place_flow_stars.
  ASSERT_EQ(build_flow_layer(LimitHeader{kFlowMonthly, 3, 9, 5}, natal_, tables_, &built), 0);
  ASSERT_EQ(place_flow_stars(kFlowMonthly, Pillar{3, 9}, natal_, tables_, &placed), 0);
  EXPECT_EQ(built.level, placed.level);
  EXPECT_EQ(built.coordinate_stem, placed.coordinate_stem);
  EXPECT_EQ(built.coordinate_branch, placed.coordinate_branch);
  EXPECT_EQ(positions(built), positions(placed));

  // One field out of range in each header, in the order level, stem, branch, palace_index.
  for (const LimitHeader& bad : {LimitHeader{5, 0, 0, 0}, LimitHeader{0, 10, 0, 0}, LimitHeader{0, 0, 12, 0},
                                 LimitHeader{0, 0, 0, 12}}) {
    FlowLayer out = built;
    EXPECT_EQ(build_flow_layer(bad, natal_, tables_, &out), -1);
    EXPECT_EQ(out.level, kFlowMonthly);
    LayeredChart chart;
    chart.natal = natal_;
    // append_from runs header_usable before it touches the list, so nothing is emplaced.
    EXPECT_EQ(append_flow_layer(&chart, &bad, tables_), -1);
    EXPECT_TRUE(chart.layers.empty());
  }
}

// A chart taken through every level with the limits of one target, then
// truncated and refused.
TEST_F(FlowLayerTest, LayeredChartThroughEveryLevel) {
  LayeredChart chart;
  chart.natal = natal_;

  const std::array<LimitHeader, 5> headers = target_headers();

  // Levels come in order: the yearly layer can't come first.
  EXPECT_EQ(append_flow_layer(&chart, &headers[1], tables_), -1);
  EXPECT_TRUE(chart.layers.empty());

  for (int level = 0; level < 5; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    // Header i has level i and the list holds i layers, so layers_accept_level's level == n check
    // passes each time.
    ASSERT_EQ(append_flow_layer(&chart, &headers[level], tables_), 0);
    ASSERT_EQ(chart.layers.size(), static_cast<std::size_t>(level + 1));
    const FlowLayer& layer = chart.layers.back();
    EXPECT_EQ(layer.level, level);
    EXPECT_EQ(layer.coordinate_stem, headers[level].stem);
    EXPECT_EQ(layer.coordinate_branch, headers[level].branch);
    EXPECT_EQ(layer.transforms, tables_.sihua[headers[level].stem]);
  }
  // Yearly 2024 is jia chen: liu_lu at yin, liu_ma by chen at yin.
  EXPECT_EQ(positions(chart.layers[1])[s_.liu_lu], 2);
  EXPECT_EQ(positions(chart.layers[1])[s_.liu_ma], 2);

  // A sixth layer has no level to go to.
  EXPECT_EQ(append_flow_layer(&chart, &headers[4], tables_), -1);
  EXPECT_EQ(chart.layers.size(), 5u);
  LimitHeader sixth = headers[4];
  sixth.level = 5;
  // Level 5 fails header_usable before the list's size is considered.
  EXPECT_EQ(append_flow_layer(&chart, &sixth, tables_), -1);

  // Pops until three remain, keeping levels 0, 1 and 2.
  ASSERT_EQ(truncate_flow_layers(&chart, 3), 0);
  EXPECT_EQ(chart.layers.size(), 3u);
  EXPECT_EQ(chart.layers.back().level, kFlowMonthly);
  ASSERT_EQ(truncate_flow_layers(&chart, 4), 0);  // at or above the count: nothing
  EXPECT_EQ(chart.layers.size(), 3u);
  // The hourly layer can't follow the monthly one.
  EXPECT_EQ(append_flow_layer(&chart, &headers[4], tables_), -1);
  ASSERT_EQ(append_flow_layer(&chart, &headers[3], tables_), 0);
  EXPECT_EQ(chart.layers.size(), 4u);

  // 5 is refused as at or past the level count, not treated as a no-op like 4 above.
  EXPECT_EQ(truncate_flow_layers(&chart, 5), -1);
  EXPECT_EQ(chart.layers.size(), 4u);
  EXPECT_EQ(truncate_flow_layers(nullptr, 0), -1);
  // Level 0 removes every layer.
  ASSERT_EQ(truncate_flow_layers(&chart, 0), 0);
  EXPECT_TRUE(chart.layers.empty());
  EXPECT_EQ(append_flow_layer(nullptr, &headers[0], tables_), -1);
  EXPECT_EQ(append_flow_layer(&chart, nullptr, tables_), -1);
}

TEST_F(FlowLayerTest, AppendRefusesTablesOfAnotherFingerprint) {
  LayeredChart chart = layered(2);
  ZiweiCompiledTables other = tables_;
  other.fingerprint ^= 1;
  // Level 2 fits after two layers, so only natal_usable's fingerprint comparison refuses the
  // append.
  const LimitHeader header{2, 0, 0, 2};
  EXPECT_EQ(append_flow_layer(&chart, &header, other), -1);
  EXPECT_EQ(chart.layers.size(), 2u);
}

TEST_F(FlowLayerTest, PushChecksTheNewLayer) {
  FlowLayer good;
  // kFlowMonthly must be level 2 for the final push onto layered(2) to succeed.
  ASSERT_EQ(place_flow_stars(kFlowMonthly, Pillar{4, 6}, natal_, tables_, &good), 0);

  using Spoil = std::function<void(FlowLayer&)>;
  // Each spoil breaks one clause of layer_consistent or star_sets_disjoint; setting both branches
  // to 12 keeps them equal, so only the range check catches it.
  const std::vector<std::pair<const char*, Spoil>> spoils = {
      {"life branch is not the coordinate branch", [](FlowLayer& l) { l.life_branch = 7; }},
      {"life and coordinate branch 12", [](FlowLayer& l) { l.life_branch = l.coordinate_branch = 12; }},
      {"coordinate stem 10", [](FlowLayer& l) { l.coordinate_stem = 10; }},
      {"another fingerprint", [](FlowLayer& l) { l.fingerprint ^= 1; }},
      {"transformation beyond the stars", [](FlowLayer& l) { l.transforms[3] = 8; }},
      {"wrong level", [](FlowLayer& l) { l.level = kFlowDaily; }},
      {"star in two branches", [this](FlowLayer& l) { l.flow_sets[0].set(s_.liu_fixed); }},
      {"sets of another size", [](FlowLayer& l) { l.flow_sets[4].resize(9, false); }},
  };
  for (const auto& [name, spoil] : spoils) {
    SCOPED_TRACE(name);
    // A fresh chart for each case, so a push that wrongly succeeded can't hide the next case's
    // result.
    LayeredChart chart = layered(2);
    FlowLayer layer = good;
    spoil(layer);
    EXPECT_EQ(push_flow_layer(&chart, layer), -1);
    EXPECT_EQ(chart.layers.size(), 2u);
  }
  LayeredChart chart = layered(2);
  EXPECT_EQ(push_flow_layer(&chart, good), 0);
  EXPECT_EQ(push_flow_layer(nullptr, good), -1);
}

TEST_F(FlowLayerTest, PushChecksTheNatalChartAndEveryHeldLayer) {
  FlowLayer next;
  ASSERT_EQ(place_flow_stars(kFlowMonthly, Pillar{4, 6}, natal_, tables_, &next), 0);

  using Spoil = std::function<void(LayeredChart&)>;
  // The new layer is valid; these spoil what layers_accept_level checks again on every push: the
  // natal sets and each held layer at its position.
  const std::vector<std::pair<const char*, Spoil>> spoils = {
      {"natal fingerprint 0", [](LayeredChart& c) { c.natal.fingerprint = 0; }},
      {"natal star in two palaces", [this](LayeredChart& c) { c.natal.palace_sets[0].set(s_.ziwei); }},
      {"natal sets of another size", [](LayeredChart& c) { c.natal.palace_sets[11].resize(3, false); }},
      // A layer smuggled in past the checks poisons every later push.
      {"held layer with its life branch elsewhere", [](LayeredChart& c) { c.layers[1].life_branch ^= 1; }},
      {"held layer at the wrong level", [](LayeredChart& c) { c.layers[0].level = 1; }},
      {"held layer with another fingerprint", [](LayeredChart& c) { c.layers[0].fingerprint ^= 1; }},
      {"held layer with a star twice", [this](LayeredChart& c) { c.layers[1].flow_sets[0].set(s_.liu_fixed); }},
  };
  for (const auto& [name, spoil] : spoils) {
    SCOPED_TRACE(name);
    LayeredChart chart = layered(2);
    spoil(chart);
    EXPECT_EQ(push_flow_layer(&chart, next), -1);
    EXPECT_EQ(chart.layers.size(), 2u);
  }
}

TEST(FlowStarPositionsTest, LayersWithoutFlowStarsAndCorruptLayers) {
  TableBuilder b;
  // Only natal stars and no flow tables, so fill_flow_layer places nothing and each of the two
  // stars reads kNoPosition.
  b.add_natal_star_at("ziwei", 2);
  b.add_natal_star_at("tianfu", 4);
  const ZiweiCompiledTables tables = b.finish();
  const NatalChart natal = natal_for(tables, 0);
  FlowLayer layer;
  ASSERT_EQ(place_flow_stars(kFlowDecade, Pillar{0, 2}, natal, tables, &layer), 0);
  std::vector<std::uint8_t> out;
  ASSERT_EQ(flow_star_positions(layer, &out), 0);
  EXPECT_EQ(out, std::vector<std::uint8_t>(2, kNoPosition));

  // A non-empty vector shows that a refusal leaves out as it was rather than clearing it.
  const std::vector<std::uint8_t> before = {7};
  using Spoil = std::function<void(FlowLayer&)>;
  const std::vector<std::pair<const char*, Spoil>> spoils = {
      {"level 5", [](FlowLayer& l) { l.level = 5; }},
      {"stem 10", [](FlowLayer& l) { l.coordinate_stem = 10; }},
      {"branch 12", [](FlowLayer& l) { l.coordinate_branch = 12; }},
      {"star in two branches", [](FlowLayer& l) { l.flow_sets[1].set(0); l.flow_sets[2].set(0); }},
      {"sets of another size", [](FlowLayer& l) { l.flow_sets[7].resize(3, false); }},
  };
  for (const auto& [name, spoil] : spoils) {
    SCOPED_TRACE(name);
    FlowLayer bad = layer;
    spoil(bad);
    out = before;
    EXPECT_EQ(flow_star_positions(bad, &out), -1);
    EXPECT_EQ(out, before);
    std::uint8_t branch = 42;
    EXPECT_EQ(flow_star_position(bad, 0, &branch), -1);
    EXPECT_EQ(branch, 42);
  }
  EXPECT_EQ(flow_star_positions(layer, nullptr), -1);
  EXPECT_EQ(flow_star_position(layer, 0, nullptr), -1);
}

TEST(StarSetsDisjointTest, SizesAndOverlaps) {
  // Default sets have size 0: count 0 passes, count 1 fails on size alone.
  FlowStarSets sets;
  EXPECT_TRUE(star_sets_disjoint(sets, 0));
  EXPECT_FALSE(star_sets_disjoint(sets, 1));
  for (DynamicBitset& set : sets) set.resize(130, false);
  // Bits 0, 10, ..., 110, one per set, plus 129 in set 11: no bit is set in two sets.
  for (int b = 0; b < 12; ++b) sets[b].set(static_cast<std::uint64_t>(b * 10));
  sets[11].set(129);
  EXPECT_TRUE(star_sets_disjoint(sets, 130));
  // Every set is 130 bits wide, and the sizes must match count exactly.
  EXPECT_FALSE(star_sets_disjoint(sets, 129));
  sets[0].set(129);
  EXPECT_FALSE(star_sets_disjoint(sets, 130));
  sets[0].reset(129);
  // After the reset the only fault left is set 5's size of 131.
  sets[5].resize(131, false);
  EXPECT_FALSE(star_sets_disjoint(sets, 130));
}

// A natal chart that was never built (fingerprint 0) takes no layer, even
// one whose own fingerprint is 0 too, so that nothing else refuses it.
TEST_F(FlowLayerTest, PushRefusesANatalChartWithoutFingerprint) {
  FlowLayer layer;
  ASSERT_EQ(place_flow_stars(kFlowDecade, Pillar{0, 0}, natal_, tables_, &layer), 0);
  LayeredChart chart = layered(0);
  // With both fingerprints 0, layer_consistent's equality test would pass; only
  // layers_accept_level's natal.fingerprint == 0 check refuses.
  chart.natal.fingerprint = 0;
  layer.fingerprint = 0;
  EXPECT_EQ(push_flow_layer(&chart, layer), -1);
  EXPECT_TRUE(chart.layers.empty());
}

}  // namespace
}  // namespace quaven::ziwei

namespace quaven::ziwei {
namespace {

// The handle forms over tables that have passed validation.
class FlowLayerHandleTest : public FlowLayerTest {
 protected:
  // The base constructor has run, so tables_ and natal_ exist; writable_ is a copy of tables_, and
  // target_headers reads natal_.
  FlowLayerHandleTest() : writable_(std::make_shared<ZiweiCompiledTables>(tables_)) {
    EXPECT_EQ(make_validated_tables(writable_, &handle_), 0);
    headers_ = target_headers();
  }

  // Kept writable to show that the handle forms never look at the tables'
  // validity again.
  std::shared_ptr<ZiweiCompiledTables> writable_;
  ValidatedTables handle_;
  std::array<LimitHeader, 5> headers_{};
};

void expect_same_layer(const FlowLayer& a, const FlowLayer& b) {
  EXPECT_EQ(a.fingerprint, b.fingerprint);
  EXPECT_EQ(a.level, b.level);
  EXPECT_EQ(a.life_branch, b.life_branch);
  EXPECT_EQ(a.coordinate_stem, b.coordinate_stem);
  EXPECT_EQ(a.coordinate_branch, b.coordinate_branch);
  EXPECT_EQ(a.flow_sets, b.flow_sets);
  EXPECT_EQ(a.transforms, b.transforms);
}

TEST_F(FlowLayerHandleTest, SameLayersAsTheNamedForms) {
  LayeredChart by_name;
  by_name.natal = natal_;
  LayeredChart by_handle;
  by_handle.natal = natal_;
  std::vector<FlowLayer> apart;  // beside a natal chart that is only read
  for (const LimitHeader& header : headers_) {
    SCOPED_TRACE("level " + std::to_string(header.level));
    ASSERT_EQ(append_flow_layer(&by_name, &header, tables_), 0);
    ASSERT_EQ(append_flow_layer(&by_handle, &header, handle_), 0);
    ASSERT_EQ(append_flow_layer(natal_, &apart, &header, handle_), 0);
    // Compares every field, the star sets included, not just the header fields.
    expect_same_layer(by_handle.layers.back(), by_name.layers.back());
    expect_same_layer(apart.back(), by_name.layers.back());

    FlowLayer built;
    FlowLayer placed;
    ASSERT_EQ(build_flow_layer(header, natal_, handle_, &built), 0);
    ASSERT_EQ(place_flow_stars(header.level, Pillar{header.stem, header.branch}, natal_, handle_, &placed), 0);
    expect_same_layer(built, by_name.layers.back());
    expect_same_layer(placed, by_name.layers.back());
  }
  EXPECT_EQ(apart.size(), 5u);
}

TEST_F(FlowLayerHandleTest, RefusalsLeaveTheOutputsUntouched) {
  NatalChart body12 = natal_;
  body12.body_branch = 12;
  NatalChart bad_anchors = natal_;
  bad_anchors.anchors[anchor::kZiwei] = 12;
  NatalChart other_fingerprint = natal_;
  other_fingerprint.fingerprint ^= 1;
  LimitHeader palace12 = headers_[0];
  palace12.palace_index = 12;
  // A default handle holds no tables; the handle forms return -1 for it.
  const ValidatedTables empty;

  struct Case {
    const char* name;
    const NatalChart& natal;
    const LimitHeader& header;
    const ValidatedTables& tables;
  };
  const Case cases[] = {
      {"empty handle", natal_, headers_[0], empty},
      {"body 12", body12, headers_[0], handle_},
      {"anchors", bad_anchors, headers_[0], handle_},
      {"natal of other tables", other_fingerprint, headers_[0], handle_},
      {"palace index 12", natal_, palace12, handle_},
      {"level gap", natal_, headers_[1], handle_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<FlowLayer> layers;
    EXPECT_EQ(append_flow_layer(c.natal, &layers, &c.header, c.tables), -1);
    EXPECT_TRUE(layers.empty());
    LayeredChart chart;
    chart.natal = c.natal;
    EXPECT_EQ(append_flow_layer(&chart, &c.header, c.tables), -1);
    EXPECT_TRUE(chart.layers.empty());
    if (c.header.level != 0) continue;  // the gap is a matter of the list only
    FlowLayer out;
    out.fingerprint = 123;
    EXPECT_EQ(build_flow_layer(c.header, c.natal, c.tables, &out), -1);
    EXPECT_EQ(out.fingerprint, 123u);
    EXPECT_TRUE(out.flow_sets[0].empty());
  }
  // Null layers, null header, null chart and null out are each refused before any work.
  EXPECT_EQ(append_flow_layer(natal_, nullptr, &headers_[0], handle_), -1);
  EXPECT_EQ(append_flow_layer(natal_, nullptr, nullptr, handle_), -1);
  EXPECT_EQ(append_flow_layer(nullptr, &headers_[0], handle_), -1);
  EXPECT_EQ(place_flow_stars(0, Pillar{10, 0}, natal_, handle_, nullptr), -1);

  // A full list takes no sixth layer and stays as it was.
  std::vector<FlowLayer> full;
  for (const LimitHeader& header : headers_) ASSERT_EQ(append_flow_layer(natal_, &full, &header, handle_), 0);
  LimitHeader sixth = headers_[4];
  // The list already holds five layers, so layers_accept_level refuses on n >= the level count
  // before checking the level.
  sixth.level = 4;
  EXPECT_EQ(append_flow_layer(natal_, &full, &sixth, handle_), -1);
  EXPECT_EQ(full.size(), 5u);
}

// A five-level flow through the handle forms runs no table validation, by
// construction: they take a ValidatedTables, which only validation makes,
// and never call validate_compiled_tables. Tables made invalid behind the
// handle show it: the named forms refuse them, the handle forms build all
// five layers.
TEST_F(FlowLayerHandleTest, FiveLevelFlowRunsNoTableValidation) {
  writable_->table_version = 0;  // fails validation, places nothing differently
  ASSERT_FALSE(validate_compiled_tables(*writable_, writable_->star_count));
  LayeredChart by_name;
  by_name.natal = natal_;
  // The named form checks the tables and refuses them.
  EXPECT_EQ(append_flow_layer(&by_name, &headers_[0], *writable_), -1);

  std::vector<FlowLayer> layers;
  // The handle form skips that check, and all five appends succeed on the same tables.
  for (const LimitHeader& header : headers_) ASSERT_EQ(append_flow_layer(natal_, &layers, &header, handle_), 0);
  EXPECT_EQ(layers.size(), 5u);
}

}  // namespace
}  // namespace quaven::ziwei
