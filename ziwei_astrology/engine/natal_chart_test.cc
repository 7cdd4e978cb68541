#include "ziwei_astrology/engine/natal_chart.h"

#include <gtest/gtest.h>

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

// Born in the first lunar month of a ji mao year (lunar), after lichun of a
// geng chen solar year; day 1, zi hour, gender 0 (testing::ji_mao_facts).
//   lunar frame (ji stem): life = body = yin, palace i at (2 - i), fire6,
//   ziwei you, tianfu wei; palace stems zi..hai 2 3 2 3 4 5 6 7 8 9 0 1.
struct Birth {
  ChartFacts facts = testing::ji_mao_facts();
  ZiweiAnchors anchors{};
  std::uint8_t body = 0;
};

Birth computed_birth() {
  Birth b;
  EXPECT_EQ(compute_anchors(b.facts, default_chart_options(), &b.anchors, &b.body), 0);
  return b;
}

// Stars ids 0..5 are natal, 6 and 7 flow. Branches for the birth above:
//   ziwei you (9), tianfu wei (7), lucun wu (6), wenchang xu (10),
//   zuofu chen (4), changsheng wei (7).
struct Stars {
  StarId ziwei, tianfu, lucun, wenchang, zuofu, changsheng, liu_lu, liu_fixed;
};

TableBuilder base_builder(Stars* s) {
  TableBuilder b;
  auto same = [](const std::vector<std::uint8_t>& v) { return v[0]; };
  s->ziwei = b.add_natal_star("ziwei", {in::kZiwei}, same);
  s->tianfu = b.add_natal_star("tianfu", {in::kTianfu}, same);
  s->lucun = b.add_natal_star("lucun", {in::kLunarYearStem}, {2, 3, 5, 6, 5, 6, 8, 9, 11, 0});
  s->wenchang = b.add_natal_star("wenchang", {in::kLunarHourBranch},
                                 [](const std::vector<std::uint8_t>& v) { return (22 - v[0]) % 12; });
  s->zuofu = b.add_natal_star("zuofu", {in::kLunarMonthIndex},
                              [](const std::vector<std::uint8_t>& v) { return (4 + v[0]) % 12; });
  // Fire6 starts at yin; gender 0 and ji add five: wei.
  s->changsheng = b.add_natal_star("changsheng", {in::kBureau, in::kGender, in::kLunarYearStem},
                                   [](const std::vector<std::uint8_t>& v) {
                                     static const std::uint8_t start[5] = {8, 11, 5, 8, 2};
                                     return static_cast<std::uint8_t>((start[v[0]] + v[1] + v[2]) % 12);
                                   });
  s->liu_lu = b.add_flow_star("liu_lu", {in::kSolarYearStem}, {2, 3, 5, 6, 5, 6, 8, 9, 11, 0});
  s->liu_fixed = b.add_flow_star_at("liu_fixed", 5);

  // Transformations chosen so every kind of mark lands on a known star.
  b.set_sihua(5, {s->lucun, s->ziwei, s->tianfu, s->wenchang});     // ji: the birth year
  b.set_sihua(7, {s->zuofu, s->wenchang, s->tianfu, s->ziwei});     // xin: wei
  b.set_sihua(3, {s->ziwei, s->lucun, s->zuofu, s->changsheng});    // ding: chou, mao
  b.set_sihua(0, {s->wenchang, s->zuofu, s->lucun, s->ziwei});      // jia: xu
  b.set_sihua(4, {s->zuofu, s->wenchang, s->ziwei, s->lucun});      // wu: chen
  b.set_sihua(9, {s->tianfu, s->lucun, s->zuofu, s->ziwei});        // gui: you
  b.set_sihua(6, {s->lucun, s->ziwei, s->tianfu, s->zuofu});        // geng: wu
  b.set_sihua(2, {s->tianfu, s->ziwei, s->lucun, s->zuofu});        // bing: zi, yin
  return b;                                                          // yi, ren: ziwei x4
}

class NatalChartTest : public ::testing::Test {
 protected:
  NatalChartTest() : builder_(base_builder(&s_)), tables_(builder_.finish()), birth_(computed_birth()) {}

  NatalChart build_chart(const ChartOptions& options = default_chart_options()) {
    NatalChart chart;
    EXPECT_EQ(create_natal_chart(birth_.facts, birth_.anchors, birth_.body, options, tables_, &chart), 0);
    return chart;
  }

  // A call of either form that must be refused.
  template <typename Tables>
  struct Refusal {
    const char* name;
    const ChartFacts& facts;
    const ZiweiAnchors& anchors;
    std::uint8_t body;
    ChartOptions options;
    const Tables& tables;
  };

  // Each refused with -1, a filled output left as it was.
  template <typename Tables, std::size_t N>
  static void expect_refused(const Refusal<Tables> (&cases)[N]) {
    NatalChart sentinel;
    sentinel.fingerprint = 777;
    sentinel.masks = {1, 2, 3};
    for (const Refusal<Tables>& c : cases) {
      SCOPED_TRACE(c.name);
      NatalChart out = sentinel;
      EXPECT_EQ(create_natal_chart(c.facts, c.anchors, c.body, c.options, c.tables, &out), -1);
      EXPECT_EQ(out.fingerprint, 777u);
      EXPECT_EQ(out.masks, sentinel.masks);
      EXPECT_TRUE(out.palace_sets[0].empty());
    }
  }

  Stars s_{};
  TableBuilder builder_;
  ZiweiCompiledTables tables_;
  Birth birth_;
};

TEST_F(NatalChartTest, AnchorsOfTheFixtureAreTheHandWorkedOnes) {
  EXPECT_EQ(birth_.anchors[anchor::kBureau], kBureauFire6);
  EXPECT_EQ(birth_.anchors[anchor::kZiwei], 9);
  EXPECT_EQ(birth_.anchors[anchor::kTianfu], 7);
  EXPECT_EQ(birth_.anchors[anchor::kPalaces], 2);
  EXPECT_EQ(birth_.body, 2);
}

TEST_F(NatalChartTest, PlacesEveryNatalStarAndCopiesTheFrame) {
  const NatalChart chart = build_chart();
  std::vector<std::uint8_t> positions;
  ASSERT_EQ(star_positions(chart, &positions), 0);
  const std::vector<std::uint8_t> expected = {9, 7, 6, 10, 4, 7, kNoPosition, kNoPosition};
  EXPECT_EQ(positions, expected);

  EXPECT_EQ(chart.root, nullptr);
  EXPECT_EQ(chart.overrides, ZiweiOverrides{});
  EXPECT_EQ(chart.update_bureau, 0);
  EXPECT_EQ(chart.life_palace_shift, 0);
  EXPECT_TRUE(chart.omitted.empty());
  EXPECT_EQ(chart.fingerprint, tables_.fingerprint);
  EXPECT_EQ(chart.anchors, birth_.anchors);
  EXPECT_EQ(chart.body_branch, 2);
  EXPECT_EQ(chart.gender, 0);
  EXPECT_EQ(chart.facts.solar_day_from_previous_jie, 5);
  const std::array<std::uint8_t, 12> stems = {2, 3, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1};
  EXPECT_EQ(chart.palace_stems, stems);
  for (const DynamicBitset& set : chart.palace_sets) EXPECT_EQ(set.size(), 8u);
  EXPECT_EQ(chart.masks.size(), 8u);
}

TEST_F(NatalChartTest, MasksFromBirthYearOwnAndOppositePalace) {
  const NatalChart chart = build_chart();
  EXPECT_EQ(chart.year_transform_stem, 5);
  const SihuaStars year = {s_.lucun, s_.ziwei, s_.tianfu, s_.wenchang};
  EXPECT_EQ(chart.year_sihua, year);

  struct Case {
    StarId star;
    TransformMask mask;
  };
  const Case cases[] = {
      // year quan; own gui ji (bit 7); opposite mao ding lu (bit 8)
      {s_.ziwei, 0x0002 | 0x0080 | 0x0100},
      // year ke and own xin ke
      {s_.tianfu, 68},
      // year lu; own geng lu; opposite zi bing ke (bit 10)
      {s_.lucun, 0x0001 | 0x0010 | 0x0400},
      // year ji; own jia lu; opposite chen wu quan (bit 9)
      {s_.wenchang, 0x0008 | 0x0010 | 0x0200},
      // own wu lu; opposite xu jia quan
      {s_.zuofu, 0x0010 | 0x0200},
      // opposite chou ding ji only; shares wei with tianfu but xin leaves it alone
      {s_.changsheng, 0x0800},
      {s_.liu_lu, 0},
      {s_.liu_fixed, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("star " + std::to_string(c.star));
    EXPECT_EQ(chart.transform_mask(c.star), c.mask);
    for (std::uint8_t mark = 0; mark < 16; ++mark) {
      EXPECT_EQ(chart.has_transform(mark, c.star), mark < 12 && ((c.mask >> mark) & 1) != 0);
    }
  }
}

TEST_F(NatalChartTest, MaskAccessorsOutsideTheirRange) {
  NatalChart chart = build_chart();
  EXPECT_EQ(chart.transform_mask(static_cast<StarId>(tables_.star_count)), 0);
  EXPECT_FALSE(chart.has_transform(0, static_cast<StarId>(tables_.star_count)));
  EXPECT_EQ(chart.transform_mask(kNoStar), 0);
  // A mark above 11 is false even when those bits are set.
  chart.masks[s_.ziwei] = 0xFFFF;
  EXPECT_FALSE(chart.has_transform(12, s_.ziwei));
  EXPECT_FALSE(chart.has_transform(15, s_.ziwei));
  EXPECT_TRUE(chart.has_transform(11, s_.ziwei));
}

TEST_F(NatalChartTest, SolarSihuaBoundaryTakesTheSolarYearStem) {
  ChartOptions options = default_chart_options();
  options.sihua_boundary = 0;
  const NatalChart chart = build_chart(options);
  EXPECT_EQ(chart.year_transform_stem, 6);
  const SihuaStars geng = {s_.lucun, s_.ziwei, s_.tianfu, s_.zuofu};
  EXPECT_EQ(chart.year_sihua, geng);
  // zuofu gains the birth-year ji, wenchang loses it; palace marks stay.
  EXPECT_EQ(chart.transform_mask(s_.zuofu), 0x0008 | 0x0010 | 0x0200);
  EXPECT_EQ(chart.transform_mask(s_.wenchang), 0x0010 | 0x0200);
}

TEST_F(NatalChartTest, SolarWuHuDunBoundaryTakesPalaceStemsFromTheSolarYear) {
  ChartOptions options = default_chart_options();
  options.wu_hu_dun_boundary = 0;
  const NatalChart chart = build_chart(options);
  // Geng: wu at yin.
  const std::array<std::uint8_t, 12> stems = {4, 5, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3};
  EXPECT_EQ(chart.palace_stems, stems);
  // ziwei at you now has the yi stem (ziwei in all four slots) and ji
  // opposite at mao (ziwei quan): bits 1 (year), 4..7 (own), 9 (opposite).
  EXPECT_EQ(chart.transform_mask(s_.ziwei), 0x0002 | 0x00F0 | 0x0200);
}

TEST_F(NatalChartTest, ChartModeIsNotRead) {
  ChartOptions options = default_chart_options();
  options.chart_mode = 200;
  NatalChart chart;
  EXPECT_EQ(create_natal_chart(birth_.facts, birth_.anchors, birth_.body, options, tables_, &chart), 0);
}

TEST_F(NatalChartTest, NoMastersLeavesBothUnset) {
  const NatalChart chart = build_chart();
  EXPECT_EQ(chart.life_master, kNoStar);
  EXPECT_EQ(chart.body_master, kNoStar);
}

// Life branch yin (2), lunar year branch mao (3), solar year branch chen (4):
// each source reads a different branch. life[b] = m[b], body[b] = m[11 - b].
TEST_F(NatalChartTest, MastersByEverySourceAndBoundary) {
  std::array<StarId, 12> m{};
  for (int b = 0; b < 12; ++b) m[b] = builder_.add_natal_star_at("master" + std::to_string(b), 11);
  std::array<StarId, 12> life = m, body{};
  for (int b = 0; b < 12; ++b) body[b] = m[11 - b];

  struct Case {
    MasterSource life_source, body_source;
    std::uint8_t body_master_boundary;
    int life_branch, body_branch;
  };
  const Case cases[] = {
      {kMasterByLifeBranch, kMasterByBoundaryYearBranch, 1, 2, 3},
      {kMasterByLifeBranch, kMasterByBoundaryYearBranch, 0, 2, 4},
      {kMasterByLunarYearBranch, kMasterBySolarYearBranch, 1, 3, 4},
      {kMasterBySolarYearBranch, kMasterByLunarYearBranch, 0, 4, 3},
      {kMasterByBoundaryYearBranch, kMasterByLifeBranch, 0, 4, 2},
      {kMasterByBoundaryYearBranch, kMasterByLifeBranch, 1, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.life_source) + "/" + std::to_string(c.body_source) + " boundary " +
                 std::to_string(c.body_master_boundary));
    builder_.set_masters(life, body, c.life_source, c.body_source);
    const ZiweiCompiledTables tables = builder_.finish();
    ChartOptions options = default_chart_options();
    options.body_master_boundary = c.body_master_boundary;
    NatalChart chart;
    ASSERT_EQ(create_natal_chart(birth_.facts, birth_.anchors, birth_.body, options, tables, &chart), 0);
    EXPECT_EQ(chart.life_master, m[c.life_branch]);
    EXPECT_EQ(chart.body_master, m[11 - c.body_branch]);
  }
}

TEST_F(NatalChartTest, RefusalsLeaveTheOutputUntouched) {
  ZiweiAnchors repeated = birth_.anchors;
  repeated[anchor::kPalaces + 1] = repeated[anchor::kPalaces];
  ZiweiAnchors mixed = birth_.anchors;
  mixed[anchor::kLunarPillars] = 4;  // wu mao
  ChartFacts gender2 = birth_.facts;
  gender2.gender = 2;
  ChartFacts day_out_of_range = birth_.facts;
  day_out_of_range.solar_day_from_previous_jie = 34;
  ZiweiCompiledTables no_fingerprint = tables_;
  no_fingerprint.fingerprint = 0;

  // A star on solar.day_index can't be placed when that day is out of range.
  Stars s{};
  TableBuilder with_day = base_builder(&s);
  with_day.add_natal_star("day_star", {in::kSolarDayIndex},
                          [](const std::vector<std::uint8_t>& v) { return v[0] % 12; });
  const ZiweiCompiledTables day_tables = with_day.finish();

  auto with = [](std::uint8_t ChartOptions::*field, std::uint8_t value) {
    ChartOptions o = default_chart_options();
    o.*field = value;
    return o;
  };

  using Case = Refusal<ZiweiCompiledTables>;
  const ChartOptions ok = default_chart_options();
  const Case cases[] = {
      {"two palaces on one branch", birth_.facts, repeated, birth_.body, ok, tables_},
      {"mixed-parity pillar", birth_.facts, mixed, birth_.body, ok, tables_},
      {"body branch 12", birth_.facts, birth_.anchors, 12, ok, tables_},
      {"gender 2", gender2, birth_.anchors, birth_.body, ok, tables_},
      {"wu_hu_dun 2", birth_.facts, birth_.anchors, birth_.body, with(&ChartOptions::wu_hu_dun_boundary, 2), tables_},
      {"sihua 2", birth_.facts, birth_.anchors, birth_.body, with(&ChartOptions::sihua_boundary, 2), tables_},
      {"body master 2", birth_.facts, birth_.anchors, birth_.body, with(&ChartOptions::body_master_boundary, 2),
       tables_},
      {"tables without fingerprint", birth_.facts, birth_.anchors, birth_.body, ok, no_fingerprint},
      {"unevaluable natal table", day_out_of_range, birth_.anchors, birth_.body, ok, day_tables},
  };
  expect_refused(cases);
  EXPECT_EQ(create_natal_chart(birth_.facts, birth_.anchors, birth_.body, ok, tables_, nullptr), -1);

  // The same day-star tables place the star when the day is in range.
  NatalChart placed;
  ASSERT_EQ(create_natal_chart(birth_.facts, birth_.anchors, birth_.body, ok, day_tables, &placed), 0);
  EXPECT_TRUE(placed.palace_sets[4].test(with_day.id_of("day_star")));
}

TEST(TransformMasksTest, ReplacesMasksAndIgnoresStarsOutsideTheSets) {
  Stars s{};
  const ZiweiCompiledTables tables = base_builder(&s).finish();
  PalaceStarSets sets;
  for (DynamicBitset& set : sets) set.resize(tables.star_count, false);
  sets[7].set(s.tianfu);
  std::uint8_t stems[12];
  ASSERT_EQ(palace_stems_for_year_stem(5, stems), 0);

  std::vector<TransformMask> masks = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  const SihuaStars none = {kNoStar, kNoStar, kNoStar, kNoStar};
  ASSERT_EQ(compute_transform_masks(sets, stems, none, tables, &masks), 0);
  std::vector<TransformMask> expected(tables.star_count, 0);
  expected[s.tianfu] = 0x0040;  // own xin ke only; no year marks for 0xFFFF
  EXPECT_EQ(masks, expected);

  // Stems above 9 mark nothing and never index past the table.
  std::uint8_t bad_stems[12];
  for (std::uint8_t& stem : bad_stems) stem = 200;
  ASSERT_EQ(compute_transform_masks(sets, bad_stems, none, tables, &masks), 0);
  EXPECT_EQ(masks, std::vector<TransformMask>(tables.star_count, 0));

  // Sets smaller than the star count are read only within their size.
  PalaceStarSets small;
  ASSERT_EQ(compute_transform_masks(small, stems, none, tables, &masks), 0);
  EXPECT_EQ(masks, std::vector<TransformMask>(tables.star_count, 0));

  EXPECT_EQ(compute_transform_masks(sets, stems, none, tables, nullptr), -1);
  masks = {5};
  EXPECT_EQ(compute_transform_masks(sets, nullptr, none, tables, &masks), -1);
  EXPECT_EQ(masks, std::vector<TransformMask>{5});
}

TEST(StarPositionsTest, EmptySetsGiveAnEmptyList) {
  NatalChart chart;
  std::vector<std::uint8_t> out = {1, 2};
  ASSERT_EQ(star_positions(chart, &out), 0);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(star_positions(chart, nullptr), -1);
}

TEST(StarPositionsTest, CorruptSetsAreRefused) {
  NatalChart chart;
  for (DynamicBitset& set : chart.palace_sets) set.resize(70, false);
  chart.palace_sets[3].set(65);
  chart.palace_sets[11].set(0);
  std::vector<std::uint8_t> out;
  ASSERT_EQ(star_positions(chart, &out), 0);
  ASSERT_EQ(out.size(), 70u);
  EXPECT_EQ(out[65], 3);
  EXPECT_EQ(out[0], 11);
  EXPECT_EQ(out[1], kNoPosition);

  NatalChart twice = chart;
  twice.palace_sets[5].set(65);
  const std::vector<std::uint8_t> before = {42};
  out = before;
  EXPECT_EQ(star_positions(twice, &out), -1);
  EXPECT_EQ(out, before);

  NatalChart uneven = chart;
  uneven.palace_sets[6].resize(71, false);
  EXPECT_EQ(star_positions(uneven, &out), -1);
  EXPECT_EQ(out, before);
}

// One star's branch, read from the sets, against every star's branch; the
// sets span two words so that both the word and the bit index are exercised.
TEST(StarPositionTest, AgreesWithEveryStarsPositionsAndRefusesTheStarPlacedTwice) {
  NatalChart chart;
  for (DynamicBitset& set : chart.palace_sets) set.resize(70, false);
  const std::pair<std::uint8_t, StarId> placed[] = {{3, 65}, {11, 0}, {0, 63}, {7, 64}, {5, 69}, {0, 1}};
  for (const auto& [branch, star] : placed) chart.palace_sets[branch].set(star);
  std::vector<std::uint8_t> all;
  ASSERT_EQ(star_positions(chart, &all), 0);
  for (StarId star = 0; star < 80; ++star) {
    SCOPED_TRACE(star);
    std::uint8_t branch = 42;
    ASSERT_EQ(star_position(chart, star, &branch), 0);
    EXPECT_EQ(branch, star < all.size() ? all[star] : kNoPosition);
  }
  std::uint8_t branch = 42;
  ASSERT_EQ(star_position(chart, kNoStar, &branch), 0);
  EXPECT_EQ(branch, kNoPosition);

  // The star asked about in two palaces: refused, *out untouched.
  NatalChart twice = chart;
  twice.palace_sets[5].set(65);
  branch = 42;
  EXPECT_EQ(star_position(twice, 65, &branch), -1);
  EXPECT_EQ(branch, 42);

  NatalChart uneven = chart;
  uneven.palace_sets[6].resize(71, false);
  for (StarId star : {StarId{0}, StarId{65}, StarId{70}}) EXPECT_EQ(star_position(uneven, star, &branch), -1);
  EXPECT_EQ(branch, 42);
  EXPECT_EQ(star_position(chart, 0, nullptr), -1);

  // A moved-from set keeps its size but holds nothing.
  NatalChart moved = chart;
  DynamicBitset taken = std::move(moved.palace_sets[3]);
  ASSERT_EQ(star_position(moved, 65, &branch), 0);
  EXPECT_EQ(branch, kNoPosition);
}

TEST_F(NatalChartTest, StarPositionOfEveryStarOfABuiltChart) {
  const NatalChart chart = build_chart();
  std::vector<std::uint8_t> all;
  ASSERT_EQ(star_positions(chart, &all), 0);
  ASSERT_FALSE(all.empty());
  for (StarId star = 0; star < all.size(); ++star) {
    std::uint8_t branch = 42;
    ASSERT_EQ(star_position(chart, star, &branch), 0);
    EXPECT_EQ(branch, all[star]) << "star " << star;
  }
}

TEST_F(NatalChartTest, EffectiveInputOfARootAndOfADerivedChart) {
  const NatalChart root = build_chart();
  // Lunar ji mao, effective month 1, day 1, zi hour.
  EXPECT_EQ(effective_input(root), (ChartInput{5, 3, 1, 1, 0}));

  // A derived chart reads the root for every field it does not override,
  // not its own (possibly recomputed) anchors.
  NatalChart derived = root;
  derived.root = std::make_shared<const NatalChart>(root);
  derived.anchors[anchor::kLunarPillars] = 7;
  derived.facts.lunar.lunar_day = 20;
  derived.overrides.month = 3;
  EXPECT_EQ(effective_input(derived), (ChartInput{5, 3, 3, 1, 0}));

  derived.overrides = ZiweiOverrides{9, 11, 12, 30, 11, -1};
  EXPECT_EQ(effective_input(derived), (ChartInput{9, 11, 12, 30, 11}));
}

// Gender 2 is refused by the check of the facts, not because some table
// reading birth.gender can't evaluate it: these tables read no gender.
TEST(NatalChartGender, RefusedWithTablesThatDoNotReadIt) {
  TableBuilder b;
  b.add_natal_star("ziwei", {in::kZiwei}, [](const std::vector<std::uint8_t>& v) { return v[0]; });
  b.add_natal_star_at("fixed", 3);
  const ZiweiCompiledTables tables = b.finish();
  Birth birth = computed_birth();
  NatalChart out;
  ASSERT_EQ(create_natal_chart(birth.facts, birth.anchors, birth.body, default_chart_options(), tables, &out), 0);
  const NatalChart before = out;
  for (std::uint8_t gender : {2, 3, 255}) {
    birth.facts.gender = gender;
    EXPECT_EQ(create_natal_chart(birth.facts, birth.anchors, birth.body, default_chart_options(), tables, &out), -1)
        << int(gender);
    EXPECT_EQ(out.gender, before.gender);
    EXPECT_EQ(out.palace_sets, before.palace_sets);
  }
}

}  // namespace
}  // namespace quaven::ziwei

namespace quaven::ziwei {
namespace {

// The handle form over tables that have passed validation: the same chart,
// the same refusals of its inputs, and the tables never checked again.
class NatalChartHandleTest : public NatalChartTest {
 protected:
  NatalChartHandleTest() : writable_(std::make_shared<ZiweiCompiledTables>(tables_)) {
    EXPECT_EQ(make_validated_tables(writable_, &handle_), 0);
  }

  // Kept writable to show that the handle form never looks at the tables'
  // validity again.
  std::shared_ptr<ZiweiCompiledTables> writable_;
  ValidatedTables handle_;
};

TEST_F(NatalChartHandleTest, SameChartAsTheNamedForm) {
  const ChartOptions solar{0, 0, 0, 0};
  for (const ChartOptions& options : {default_chart_options(), solar}) {
    const NatalChart by_name = build_chart(options);
    NatalChart by_handle;
    ASSERT_EQ(create_natal_chart(birth_.facts, birth_.anchors, birth_.body, options, handle_, &by_handle), 0);
    EXPECT_EQ(by_handle.fingerprint, by_name.fingerprint);
    EXPECT_EQ(by_handle.palace_stems, by_name.palace_stems);
    EXPECT_EQ(by_handle.palace_sets, by_name.palace_sets);
    EXPECT_EQ(by_handle.year_sihua, by_name.year_sihua);
    EXPECT_EQ(by_handle.masks, by_name.masks);
    EXPECT_EQ(by_handle.life_master, by_name.life_master);
    EXPECT_EQ(by_handle.body_master, by_name.body_master);
  }
}

TEST_F(NatalChartHandleTest, RefusesAnEmptyHandleAndBadInputs) {
  ZiweiAnchors repeated = birth_.anchors;
  repeated[anchor::kPalaces + 1] = repeated[anchor::kPalaces];
  ChartFacts gender2 = birth_.facts;
  gender2.gender = 2;
  ChartOptions sihua2 = default_chart_options();
  sihua2.sihua_boundary = 2;
  const ValidatedTables empty;

  using Case = Refusal<ValidatedTables>;
  const ChartOptions ok = default_chart_options();
  const Case cases[] = {
      {"empty handle", birth_.facts, birth_.anchors, birth_.body, ok, empty},
      {"two palaces on one branch", birth_.facts, repeated, birth_.body, ok, handle_},
      {"body branch 12", birth_.facts, birth_.anchors, 12, ok, handle_},
      {"gender 2", gender2, birth_.anchors, birth_.body, ok, handle_},
      {"sihua 2", birth_.facts, birth_.anchors, birth_.body, sihua2, handle_},
  };
  expect_refused(cases);
  EXPECT_EQ(create_natal_chart(birth_.facts, birth_.anchors, birth_.body, ok, handle_, nullptr), -1);
}

TEST_F(NatalChartHandleTest, TablesBehindTheHandleAreNotValidatedAgain) {
  writable_->table_version = 0;  // fails validation, places nothing differently
  ASSERT_FALSE(validate_compiled_tables(*writable_, writable_->star_count));
  const ChartOptions ok = default_chart_options();
  NatalChart chart;
  EXPECT_EQ(create_natal_chart(birth_.facts, birth_.anchors, birth_.body, ok, *writable_, &chart), -1);
  ASSERT_EQ(create_natal_chart(birth_.facts, birth_.anchors, birth_.body, ok, handle_, &chart), 0);
  EXPECT_EQ(chart.palace_sets, build_chart().palace_sets);
}

}  // namespace
}  // namespace quaven::ziwei
