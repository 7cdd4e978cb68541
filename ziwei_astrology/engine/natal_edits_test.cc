#include "ziwei_astrology/engine/natal_edits.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ziwei_astrology/engine/testing/fixtures.h"
#include "ziwei_astrology/engine/testing/table_builder.h"

namespace quaven::ziwei {
namespace {

namespace src = input_source;

// Each star sits at the value of one input (mod 12), so its branch shows
// what the edit fed it.
struct EditTables {
  testing::TableBuilder b;
  StarId ziwei, tianfu, hour, hour_stem, day, year, void_main, month_stem, solar_month_stem, life, fixed, bureau;
  ZiweiCompiledTables tables;

  EditTables() {
    auto at = [this](const char* key, RuleInputSource code) {
      return b.add_natal_star(key, {code}, [](const std::vector<std::uint8_t>& v) { return std::uint8_t(v[0] % 12); });
    };
    ziwei = at("ziwei", src::kZiwei);
    tianfu = at("tianfu", src::kTianfu);
    hour = at("hour", src::kLunarHourBranch);
    hour_stem = at("hour_stem", src::kLunarHourStem);
    day = at("day", src::kLunarDayIndex);
    year = at("year", src::kLunarYearStem);
    void_main = at("void", src::kLunarZhengKong);
    month_stem = at("month_stem", src::kLunarMonthStem);
    solar_month_stem = at("solar_month_stem", src::kSolarMonthStem);
    life = at("life", src::kLife);
    fixed = b.add_natal_star_at("fixed", 6);
    bureau = at("bureau", src::kBureau);
    b.add_flow_star_at("flow", 2);
    b.set_sihua(9, {ziwei, tianfu, hour, life});
    b.set_sihua(2, {fixed, year, day, hour});
    b.set_sihua(4, {year, day, fixed, hour});
    b.set_sihua(0, {day, year, void_main, fixed});
    tables = b.finish();
  }
};

// Solar jia chen year, lunar gui mao year, lunar month 12, day 25, chen hour
// (testing::gui_mao_facts): life you (9), body si (5), wood3, ziwei zi (0),
// tianfu chen (4). Palace stems of a gui year by branch: 0 1 0 1 2 3 4 5 6 7 8 9.
NatalChart make_root(const ZiweiCompiledTables& tables, const ChartOptions& options) {
  return testing::make_natal_chart(testing::gui_mao_facts(), tables, options);
}

std::vector<std::uint8_t> positions(const NatalChart& chart) {
  std::vector<std::uint8_t> out;
  EXPECT_EQ(star_positions(chart, &out), 0);
  return out;
}

// Every member but `root`.
::testing::AssertionResult same_chart(const NatalChart& a, const NatalChart& b) {
  auto fail = [](const char* what) { return ::testing::AssertionFailure() << what << " differs"; };
  if (a.overrides != b.overrides) return fail("overrides");
  if (a.update_bureau != b.update_bureau) return fail("update_bureau");
  if (a.life_palace_shift != b.life_palace_shift) return fail("life_palace_shift");
  if (a.omitted.size() != b.omitted.size()) return fail("omitted");
  for (std::size_t i = 0; i < a.omitted.size(); ++i)
    if (a.omitted[i].star_id != b.omitted[i].star_id || a.omitted[i].missing_inputs != b.omitted[i].missing_inputs)
      return fail("omitted");
  if (a.facts.effective_lunar_month != b.facts.effective_lunar_month || a.facts.lunar.lunar_day != b.facts.lunar.lunar_day)
    return fail("facts");
  if (a.fingerprint != b.fingerprint) return fail("fingerprint");
  if (a.anchors != b.anchors) return fail("anchors");
  if (a.body_branch != b.body_branch) return fail("body_branch");
  if (a.gender != b.gender) return fail("gender");
  if (a.life_master != b.life_master || a.body_master != b.body_master) return fail("masters");
  if (a.palace_stems != b.palace_stems) return fail("palace_stems");
  if (a.palace_sets != b.palace_sets) return fail("palace_sets");
  if (a.year_transform_stem != b.year_transform_stem) return fail("year_transform_stem");
  if (a.year_sihua != b.year_sihua) return fail("year_sihua");
  if (a.masks != b.masks) return fail("masks");
  return ::testing::AssertionSuccess();
}

using testing::edit_overrides;

class NatalEdits : public ::testing::Test {
 protected:
  EditTables t_;
  ChartOptions options_ = default_chart_options();
  NatalChart root_ = make_root(t_.tables, options_);

  NatalChart modify(const NatalChart& chart, const ZiweiOverrides& o) {
    NatalChart out;
    EXPECT_EQ(modify_natal_chart(chart, o, options_, t_.tables, &out), 0);
    return out;
  }
  NatalChart shift(const NatalChart& chart, std::int32_t by) {
    NatalChart out;
    EXPECT_EQ(shift_natal_life_palace(chart, by, &out), 0);
    return out;
  }

  // The frame every modify keeps: the root's palace branches, body, stems.
  void expect_root_frame(const NatalChart& c, int shift = 0) {
    for (int i = 0; i < 12; ++i)
      EXPECT_EQ(c.anchors[anchor::kPalaces + i], (root_.anchors[anchor::kPalaces + i] + shift) % 12) << i;
    EXPECT_EQ(c.body_branch, root_.body_branch);
    EXPECT_EQ(c.palace_stems, root_.palace_stems);
    EXPECT_EQ(c.life_master, root_.life_master);
    EXPECT_EQ(c.body_master, root_.body_master);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(c.anchors[i], root_.anchors[i]) << i;
  }
};

TEST_F(NatalEdits, RootIsTheHandWorkedChart) {
  EXPECT_EQ(root_.anchors[anchor::kPalaces], 9);
  EXPECT_EQ(root_.body_branch, 5);
  EXPECT_EQ(root_.anchors[anchor::kBureau], 1);
  EXPECT_EQ(root_.palace_stems, (std::array<std::uint8_t, 12>{0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  const auto p = positions(root_);
  EXPECT_EQ(p[t_.ziwei], 0);
  EXPECT_EQ(p[t_.tianfu], 4);
  EXPECT_EQ(p[t_.void_main], 5);  // gui mao: void si (main) and chen
  EXPECT_EQ(p[t_.month_stem], 1);  // yi chou
  // fixed at wu: the wu stem of its own palace makes it ke, the jia stem of
  // zi opposite makes it ji; the gui year does not touch it.
  EXPECT_EQ(root_.masks[t_.fixed], (1u << 6) | (1u << 11));
}

TEST_F(NatalEdits, DayMovesZiweiAndTianfuOnly) {
  const NatalChart c = modify(root_, edit_overrides(-1, -1, -1, 15, -1));
  expect_root_frame(c);
  // wood3 on day 15: ziwei wu, tianfu xu.
  EXPECT_EQ(c.anchors[anchor::kBureau], 1);
  EXPECT_EQ(c.anchors[anchor::kZiwei], 6);
  EXPECT_EQ(c.anchors[anchor::kTianfu], 10);
  const auto p = positions(c);
  EXPECT_EQ(p[t_.ziwei], 6);
  EXPECT_EQ(p[t_.tianfu], 10);
  EXPECT_EQ(p[t_.day], 14 % 12);
  EXPECT_EQ(p[t_.hour], 4);
  EXPECT_EQ(p[t_.life], 9);
  EXPECT_TRUE(c.omitted.empty());
  // day at yin: the jia stem there makes it lu; at zi in the root it was
  // also quan by the wu stem of wu opposite.
  EXPECT_EQ(root_.masks[t_.day], (1u << 4) | (1u << 9));
  EXPECT_EQ(c.masks[t_.day], 1u << 4);
  EXPECT_EQ(c.overrides, edit_overrides(-1, -1, -1, 15, -1));
  EXPECT_EQ(c.update_bureau, 0);
  EXPECT_EQ(effective_input(c), (ChartInput{9, 3, 12, 15, 4}));
}

TEST_F(NatalEdits, HourKeepsTheRootsBureau) {
  const NatalChart c = modify(root_, edit_overrides(-1, -1, -1, -1, 7));
  expect_root_frame(c);
  EXPECT_EQ(c.anchors[anchor::kBureau], 1);
  EXPECT_EQ(c.anchors[anchor::kZiwei], 0);
  EXPECT_EQ(c.anchors[anchor::kTianfu], 4);
  const auto p = positions(c);
  EXPECT_EQ(p[t_.hour], 7);
  EXPECT_EQ(p[t_.hour_stem], 9);  // a geng day's wei hour is gui wei
  EXPECT_EQ(p[t_.life], 9);       // the root's life palace, not the edited one
  EXPECT_EQ(p[t_.bureau], 1);
}

TEST_F(NatalEdits, HourWithUpdateBureau) {
  const NatalChart c = modify(root_, edit_overrides(-1, -1, -1, -1, 7, 1));
  // The edited life palace would be wu, a wu wu pillar: fire6, which on day
  // 25 puts ziwei at chou and tianfu at mao. The frame stays the root's.
  expect_root_frame(c);
  EXPECT_EQ(c.update_bureau, 1);
  EXPECT_EQ(c.overrides.update_bureau, -1);
  EXPECT_EQ(c.anchors[anchor::kBureau], 4);
  EXPECT_EQ(c.anchors[anchor::kZiwei], 1);
  EXPECT_EQ(c.anchors[anchor::kTianfu], 3);
  const auto p = positions(c);
  EXPECT_EQ(p[t_.bureau], 4);
  EXPECT_EQ(p[t_.ziwei], 1);
  EXPECT_EQ(p[t_.tianfu], 3);
  EXPECT_EQ(p[t_.hour], 7);
  EXPECT_EQ(p[t_.life], 9);

  // A later modify without update_bureau still recomputes (fire6, day 16:
  // ziwei wu); update_bureau 0 returns to wood3 (day 16: ziwei you).
  const NatalChart later = modify(c, edit_overrides(-1, -1, -1, 16, -1));
  EXPECT_EQ(later.update_bureau, 1);
  EXPECT_EQ(later.anchors[anchor::kBureau], 4);
  EXPECT_EQ(later.anchors[anchor::kZiwei], 6);
  EXPECT_EQ(later.anchors[anchor::kTianfu], 10);
  const NatalChart back = modify(later, edit_overrides(-1, -1, -1, -1, -1, 0));
  EXPECT_EQ(back.update_bureau, 0);
  EXPECT_EQ(back.anchors[anchor::kBureau], 1);
  EXPECT_EQ(back.anchors[anchor::kZiwei], 9);
  EXPECT_EQ(back.anchors[anchor::kTianfu], 7);
  EXPECT_EQ(back.overrides, edit_overrides(-1, -1, -1, 16, 7));
}

TEST_F(NatalEdits, YearStemChangesTransformationsAgainstTheRootsStems) {
  const NatalChart c = modify(root_, edit_overrides(2, -1, -1, -1, -1));
  expect_root_frame(c);
  EXPECT_EQ(c.anchors[anchor::kBureau], 1);
  EXPECT_EQ(c.year_transform_stem, 2);
  EXPECT_EQ(c.year_sihua, t_.tables.sihua[2]);
  const auto p = positions(c);
  EXPECT_EQ(p[t_.year], 2);
  EXPECT_EQ(p[t_.month_stem], 7);        // month 12 of a bing year: xin chou
  EXPECT_EQ(p[t_.solar_month_stem], 6);  // the root's yin month under bing: geng yin
  EXPECT_EQ(p[t_.void_main], kNoPosition);
  // Bing with the lunar mao branch is no sexagenary pair: no void branches.
  ASSERT_EQ(c.omitted.size(), 1u);
  EXPECT_EQ(c.omitted[0].star_id, t_.void_main);
  EXPECT_EQ(c.omitted[0].missing_inputs, std::vector<RuleInputSource>{src::kLunarZhengKong});
  // fixed: now the year's lu besides its palace marks.
  EXPECT_EQ(c.masks[t_.fixed], (1u << 0) | (1u << 6) | (1u << 11));
  // year at yin: the year's quan and, by the root's jia stem at yin, quan
  // again. The bing stems the edited input would give yin would mark it
  // from shen opposite instead.
  EXPECT_EQ(c.masks[t_.year], (1u << 1) | (1u << 5));
  EXPECT_EQ(c.masks[t_.void_main], 0);
}

TEST_F(NatalEdits, SolarBoundariesReadTheRootsSolarYear) {
  options_.sihua_boundary = 0;
  options_.wu_hu_dun_boundary = 0;
  root_ = make_root(t_.tables, options_);
  ASSERT_EQ(root_.year_transform_stem, 0);
  const NatalChart c = modify(root_, ZiweiOverrides{});
  EXPECT_EQ(c.year_transform_stem, 0);
  EXPECT_TRUE(same_chart(c, root_));

  // A new bureau comes from the solar jia year too: its gui you life palace
  // is metal4 with ziwei at si. The lunar gui year would make it xin you,
  // wood3, ziwei at zi.
  ASSERT_EQ(root_.anchors[anchor::kBureau], 2);
  ASSERT_EQ(root_.anchors[anchor::kZiwei], 5);
  const NatalChart rebuilt = modify(root_, edit_overrides(-1, -1, -1, 25, -1, 1));
  EXPECT_EQ(rebuilt.anchors[anchor::kBureau], 2);
  EXPECT_EQ(rebuilt.anchors[anchor::kZiwei], 5);
}

TEST_F(NatalEdits, ModifyWithNothingGivesTheRoot) {
  const NatalChart c = modify(root_, ZiweiOverrides{});
  EXPECT_TRUE(same_chart(c, root_));
  ASSERT_NE(c.root, nullptr);
  EXPECT_EQ(c.root->root, nullptr);
  EXPECT_TRUE(same_chart(*c.root, root_));
  EXPECT_TRUE(c.omitted.empty());
}

TEST_F(NatalEdits, OverridesAccumulateFromTheRoot) {
  const NatalChart month = modify(root_, edit_overrides(-1, -1, 3, -1, -1));
  const NatalChart month_day = modify(month, edit_overrides(-1, -1, -1, 15, -1));
  const NatalChart both = modify(root_, edit_overrides(-1, -1, 3, 15, -1));
  EXPECT_TRUE(same_chart(month_day, both));
  EXPECT_EQ(month_day.root, month.root);  // one shared root along the chain
  const NatalChart third = modify(month_day, edit_overrides(-1, -1, -1, -1, 1));
  EXPECT_EQ(third.overrides, edit_overrides(-1, -1, 3, 15, 1));
  EXPECT_EQ(effective_input(third), (ChartInput{9, 3, 3, 15, 1}));
  const auto p = positions(third);
  EXPECT_EQ(p[t_.month_stem], 2);  // bing chen
  EXPECT_EQ(p[t_.solar_month_stem], 4);  // wu chen
}

TEST_F(NatalEdits, EditsLeaveTheirInputAlone) {
  const NatalChart derived = modify(root_, edit_overrides(2, -1, 3, -1, -1, 1));
  const NatalChart root_copy = root_;
  const NatalChart derived_copy = derived;
  modify(derived, edit_overrides(-1, 5, -1, 9, 3, 0));
  shift(derived, 4);
  NatalChart out;
  ASSERT_EQ(reset_natal_chart(derived, &out), 0);
  EXPECT_TRUE(same_chart(root_, root_copy));
  EXPECT_TRUE(same_chart(derived, derived_copy));
  EXPECT_TRUE(same_chart(*derived.root, root_copy));
}

TEST_F(NatalEdits, Shifts) {
  const NatalChart one = shift(root_, 1);
  EXPECT_EQ(one.life_palace_shift, 1);
  EXPECT_EQ(one.anchors[anchor::kPalaces], 10);
  EXPECT_EQ(one.palace_sets, root_.palace_sets);
  EXPECT_EQ(one.masks, root_.masks);
  EXPECT_EQ(one.body_branch, root_.body_branch);
  EXPECT_EQ(one.palace_stems, root_.palace_stems);
  EXPECT_TRUE(same_chart(shift(root_, 13), one));
  EXPECT_TRUE(same_chart(shift(root_, -11), one));
  EXPECT_EQ(shift(root_, -1).life_palace_shift, 11);
  EXPECT_EQ(shift(root_, -1).anchors[anchor::kPalaces], 8);
  EXPECT_EQ(shift(shift(root_, 5), 9).life_palace_shift, 2);
  ASSERT_NE(one.root, nullptr);
  EXPECT_TRUE(same_chart(*one.root, root_));

  // A modify keeps the shift: the root's frame turned by 3.
  const NatalChart turned = modify(shift(root_, 3), edit_overrides(-1, -1, -1, 15, -1));
  EXPECT_EQ(turned.life_palace_shift, 3);
  expect_root_frame(turned, 3);
  EXPECT_EQ(turned.anchors[anchor::kZiwei], 6);
}

TEST_F(NatalEdits, Reset) {
  NatalChart out;
  ASSERT_EQ(reset_natal_chart(root_, &out), 0);
  EXPECT_TRUE(same_chart(out, root_));
  EXPECT_EQ(out.root, nullptr);

  const NatalChart derived = modify(shift(root_, 4), edit_overrides(2, -1, -1, 15, 7, 1));
  ASSERT_EQ(reset_natal_chart(derived, &out), 0);
  EXPECT_TRUE(same_chart(out, root_));
  EXPECT_EQ(out.root, nullptr);
  EXPECT_EQ(out.overrides, ZiweiOverrides{});
  EXPECT_EQ(out.update_bureau, 0);
  EXPECT_EQ(out.life_palace_shift, 0);
  EXPECT_TRUE(out.omitted.empty());
  EXPECT_EQ(reset_natal_chart(derived, nullptr), -1);
}

TEST_F(NatalEdits, Refusals) {
  const NatalChart before = modify(root_, edit_overrides(-1, -1, -1, 9, -1));
  EditTables other;
  other.b.add_natal_star_at("extra", 0);
  const ZiweiCompiledTables other_tables = other.b.finish();
  ZiweiCompiledTables restamped = t_.tables;
  restamped.fingerprint ^= 1;  // same content, another fingerprint
  ZiweiCompiledTables unversioned = t_.tables;
  unversioned.table_version = 0;  // the chart's fingerprint, but invalid

  NatalChart bad_anchors = root_;
  bad_anchors.anchors[anchor::kPalaces + 1] = bad_anchors.anchors[anchor::kPalaces];
  NatalChart bad_gender = root_;
  bad_gender.gender = 2;
  NatalChart bad_body = root_;
  bad_body.body_branch = 12;
  NatalChart bad_month = root_;
  bad_month.facts.effective_lunar_month = 13;
  NatalChart bad_day = root_;
  bad_day.facts.lunar.lunar_day = 0;
  // A derived chart whose root no longer matches the tables.
  NatalChart bad_root = before;
  auto stale = std::make_shared<NatalChart>(root_);
  stale->fingerprint ^= 1;
  bad_root.root = stale;

  ChartOptions boundary2 = options_;
  boundary2.body_master_boundary = 2;
  ChartOptions mode3 = options_;
  mode3.chart_mode = 3;

  struct Case {
    const char* name;
    const NatalChart* chart;
    ZiweiOverrides overrides;
    const ChartOptions* options;
    const ZiweiCompiledTables* tables;
  } cases[] = {
      {"other tables", &root_, ZiweiOverrides{}, &options_, &other_tables},
      {"other fingerprint", &root_, ZiweiOverrides{}, &options_, &restamped},
      {"invalid tables", &root_, ZiweiOverrides{}, &options_, &unversioned},
      {"update_bureau 2", &root_, edit_overrides(-1, -1, -1, -1, -1, 2), &options_, &t_.tables},
      {"month 0", &root_, edit_overrides(-1, -1, 0, -1, -1), &options_, &t_.tables},
      {"day 31", &root_, edit_overrides(-1, -1, -1, 31, -1), &options_, &t_.tables},
      {"year stem 10", &root_, edit_overrides(10, -1, -1, -1, -1), &options_, &t_.tables},
      {"hour -2", &root_, edit_overrides(-1, -1, -1, -1, -2), &options_, &t_.tables},
      {"boundary 2", &root_, ZiweiOverrides{}, &boundary2, &t_.tables},
      {"chart mode 3", &root_, ZiweiOverrides{}, &mode3, &t_.tables},
      {"equal palace branches", &bad_anchors, ZiweiOverrides{}, &options_, &t_.tables},
      {"gender 2", &bad_gender, ZiweiOverrides{}, &options_, &t_.tables},
      {"body 12", &bad_body, ZiweiOverrides{}, &options_, &t_.tables},
      {"month 13", &bad_month, ZiweiOverrides{}, &options_, &t_.tables},
      {"day 0", &bad_day, ZiweiOverrides{}, &options_, &t_.tables},
      {"stale root", &bad_root, ZiweiOverrides{}, &options_, &t_.tables},
  };
  for (const Case& c : cases) {
    NatalChart out = before;
    EXPECT_EQ(modify_natal_chart(*c.chart, c.overrides, *c.options, *c.tables, &out), -1) << c.name;
    EXPECT_TRUE(same_chart(out, before)) << c.name;
  }
  EXPECT_EQ(modify_natal_chart(root_, ZiweiOverrides{}, options_, t_.tables, nullptr), -1);

  NatalChart out = before;
  EXPECT_EQ(shift_natal_life_palace(bad_anchors, 1, &out), -1);
  EXPECT_TRUE(same_chart(out, before));
  EXPECT_EQ(shift_natal_life_palace(root_, 1, nullptr), -1);
}

// The handle form edits as the plain form does, refuses what it refuses and
// refuses an empty handle.
TEST_F(NatalEdits, ModifyThroughAHandle) {
  ValidatedTables handle;
  ASSERT_EQ(make_validated_tables(std::make_shared<const ZiweiCompiledTables>(t_.tables), &handle), 0);
  const NatalChart derived = modify(shift(root_, 4), edit_overrides(2, -1, -1, 15, 7, 1));
  ChartOptions mode3 = options_;
  mode3.chart_mode = 3;
  const struct {
    ZiweiOverrides overrides;
    const ChartOptions* options;
  } cases[] = {
      {edit_overrides(-1, 5, 3, -1, -1, 0), &options_},
      {ZiweiOverrides{}, &options_},
      {edit_overrides(-1, -1, -1, 31, -1), &options_},
      {ZiweiOverrides{}, &mode3},
  };
  for (const auto& c : cases) {
    NatalChart by_handle = root_, by_tables = root_;
    const int status = modify_natal_chart(derived, c.overrides, *c.options, t_.tables, &by_tables);
    EXPECT_EQ(modify_natal_chart(derived, c.overrides, *c.options, handle, &by_handle), status);
    EXPECT_TRUE(same_chart(by_handle, by_tables));
  }
  NatalChart out = root_;
  EXPECT_EQ(modify_natal_chart(derived, ZiweiOverrides{}, options_, ValidatedTables{}, &out), -1);
  EXPECT_TRUE(same_chart(out, root_));
}

}  // namespace
}  // namespace quaven::ziwei
