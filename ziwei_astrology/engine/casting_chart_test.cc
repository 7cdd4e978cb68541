/*
 * Tests chart editing against small hand-built tables in which most stars stand at the branch of
 * one chart input modulo 12, so a star's position reads back the input or anchor it follows. The
 * fixture casts one root chart with hand-worked anchors. The tests check that modifies rebuild
 * from that root with accumulated overrides, keep its palace frame, stems and masters, and follow
 * the update_bureau flag along a chain. They also check that mismatched tables, stale roots and
 * bad overrides are refused without touching *out. Shifts, resets and the handle form are checked
 * against the same root.
 */
#include "ziwei_astrology/engine/casting_chart.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ziwei_astrology/engine/testing/fixtures.h"
#include "ziwei_astrology/engine/testing/table_builder.h"

namespace quaven::ziwei {
namespace {

namespace src = input_source;

// The `at` stars expose chart inputs, `first` and `fixed` stand at fixed branches, and the sihua
// rows and master tables are chosen so that masks and masters can be worked by hand.
struct CastTables {
  testing::TableBuilder b;
  StarId first, life, body, ziwei, tianfu, hour, bureau, year, day, fixed, day_stem;
  std::array<StarId, 12> by_branch{};
  ZiweiCompiledTables tables;

  CastTables() {
    // Places a star at the first value of its single input modulo 12; a day index of 8, for
    // example, puts it at branch 8.
    auto at = [this](const char* key, RuleInputSource code) {
      return b.add_natal_star(key, {code}, [](const std::vector<std::uint8_t>& v) { return std::uint8_t(v[0] % 12); });
    };
    first = b.add_natal_star_at("first", 0);
    life = at("life", src::kLife);
    body = at("body", src::kBody);
    ziwei = at("ziwei", src::kZiwei);
    tianfu = at("tianfu", src::kTianfu);
    hour = at("hour", src::kLunarHourBranch);
    bureau = at("bureau", src::kBureau);
    year = at("year", src::kLunarYearStem);
    day = at("day", src::kLunarDayIndex);
    fixed = b.add_natal_star_at("fixed", 5);
    day_stem = at("day_stem", src::kSolarDayStem);  // a casting never has a day stem
    b.add_flow_star_at("flow", 7);
    // A ding year gives si (where fixed stands) the stem yi and hai the stem xin.
    b.set_sihua(3, {fixed, first, first, first});
    b.set_sihua(1, {first, fixed, first, first});
    b.set_sihua(7, {first, first, fixed, first});
    // Life masters alternate: life at odd branches and ziwei at even ones; the body master is hour
    // for branches 0..5 and year for 6..11.
    for (int i = 0; i < 12; ++i) by_branch[i] = i % 2 ? life : ziwei;
    std::array<StarId, 12> body_masters{};
    for (int i = 0; i < 12; ++i) body_masters[i] = i < 6 ? hour : year;
    b.set_masters(by_branch, body_masters, kMasterByLifeBranch, kMasterByLunarYearBranch);
    tables = b.finish();
  }
};

// Every member but `root`.
::testing::AssertionResult same_chart(const CastingChart& a, const CastingChart& b) {
  auto fail = [](const char* what) { return ::testing::AssertionFailure() << what << " differs"; };
  const ChartCore& x = a.core;
  const ChartCore& y = b.core;
  if (x.fingerprint != y.fingerprint) return fail("fingerprint");
  if (x.input != y.input) return fail("input");
  if (x.anchors != y.anchors) return fail("anchors");
  if (x.gender != y.gender) return fail("gender");
  if (x.life_master != y.life_master || x.body_master != y.body_master) return fail("masters");
  if (x.year_transform_stem != y.year_transform_stem || x.year_sihua != y.year_sihua) return fail("year sihua");
  if (x.palace_sets != y.palace_sets) return fail("palace_sets");
  if (x.positions != y.positions) return fail("positions");
  if (x.masks != y.masks) return fail("masks");
  // Omitted stars are compared by id and missing inputs only.
  if (x.omitted.size() != y.omitted.size()) return fail("omitted");
  for (std::size_t i = 0; i < x.omitted.size(); ++i)
    if (x.omitted[i].star_id != y.omitted[i].star_id || x.omitted[i].missing_inputs != y.omitted[i].missing_inputs)
      return fail("omitted");
  if (a.chart_mode != b.chart_mode || a.method != b.method) return fail("mode or method");
  if (a.casting_number != b.casting_number || a.number_text != b.number_text) return fail("number");
  const CastingOverrides& o = a.overrides;
  const CastingOverrides& p = b.overrides;
  if (o.year_stem != p.year_stem || o.year_branch != p.year_branch || o.month != p.month || o.day != p.day ||
      o.hour_branch != p.hour_branch)
    return fail("overrides");
  if (a.update_bureau != b.update_bureau) return fail("update_bureau");
  if (a.life_palace_shift != b.life_palace_shift) return fail("life_palace_shift");
  return ::testing::AssertionSuccess();
}

using testing::edit_overrides;

// Ding hai, month 6, day 23, yin hour: life si (5), body you (9), fire6,
// ziwei chen (4), tianfu zi (0).
class CastingEdits : public ::testing::Test {
 protected:
  CastTables t_;
  CastingChart root_;

  // Stem 3 and branch 11 are the ding hai of the fixture comment, and the last field is the yin
  // hour 2; gender and chart mode are 0.
  void SetUp() override { ASSERT_EQ(cast_from_input(ChartInput{3, 11, 6, 23, 2}, 0, 0, t_.tables, &root_), 0); }

  // The helpers record a failed call without stopping the test and then return a default chart,
  // since *out is written only on success.
  CastingChart modify(const CastingChart& chart, const ZiweiOverrides& o) {
    CastingChart out;
    EXPECT_EQ(modify_casting_chart(chart, o, t_.tables, &out), 0);
    return out;
  }
  CastingChart shift(const CastingChart& chart, std::int32_t by) {
    CastingChart out;
    EXPECT_EQ(shift_casting_life_palace(chart, by, &out), 0);
    return out;
  }
  // The palaces must be the root's turned by `shift` modulo 12, while the stems, body anchor and
  // masters stay exactly the root's.
  void expect_root_frame(const CastingChart& c, int shift = 0) {
    const CastingAnchors& a = c.core.anchors;
    const CastingAnchors& r = root_.core.anchors;
    for (int i = 0; i < 12; ++i) {
      EXPECT_EQ(a[casting_anchor::kPalaces + i], (r[casting_anchor::kPalaces + i] + shift) % 12) << i;
      EXPECT_EQ(a[casting_anchor::kStems + i], r[casting_anchor::kStems + i]) << i;
    }
    EXPECT_EQ(a[casting_anchor::kBody], r[casting_anchor::kBody]);
    EXPECT_EQ(c.core.life_master, root_.core.life_master);
    EXPECT_EQ(c.core.body_master, root_.core.body_master);
  }
};

TEST_F(CastingEdits, RootIsTheHandWorkedChart) {
  const ChartCore& c = root_.core;
  // In these tables the bureau anchor is the bureau number less two: fire6 is 4, metal4 is 2 and
  // wood3 is 1.
  EXPECT_EQ(c.anchors[casting_anchor::kPalaces], 5);
  EXPECT_EQ(c.anchors[casting_anchor::kBody], 9);
  EXPECT_EQ(c.anchors[casting_anchor::kBureau], 4);
  EXPECT_EQ(c.positions[t_.ziwei], 4);
  EXPECT_EQ(c.positions[t_.tianfu], 0);
  EXPECT_EQ(c.life_master, t_.life);  // si is odd
  EXPECT_EQ(c.body_master, t_.year);  // hai is past the sixth branch
  // Bit 0 is the ding year's mark on fixed, and the other two bits come from the palace stems,
  // which the year-override test below relies on.
  EXPECT_EQ(c.masks[t_.fixed], (1u << 0) | (1u << 5) | (1u << 10));
}

TEST_F(CastingEdits, ModifyWithNothingGivesTheRoot) {
  const CastingChart c = modify(root_, ZiweiOverrides{});
  EXPECT_TRUE(same_chart(c, root_));
  // Even an empty modify links to a root, and that root is itself a root chart.
  ASSERT_NE(c.root, nullptr);
  EXPECT_EQ(c.root->root, nullptr);
  EXPECT_TRUE(same_chart(*c.root, root_));
}

TEST_F(CastingEdits, ModifyKeepsHowTheChartWasCast) {
  CastingChart cast;
  // Leading zeros are dropped from the stored digits; gender 1 and chart mode 2 must carry through
  // the modify.
  ASSERT_EQ(cast_from_number_text("0042", 1, 2, t_.tables, &cast), 0);
  const CastingChart c = modify(cast, edit_overrides(-1, -1, -1, 3, -1));
  EXPECT_EQ(c.method, kCastFromNumberText);
  EXPECT_EQ(c.casting_number, 32269);
  EXPECT_EQ(c.number_text, "42");
  EXPECT_EQ(c.chart_mode, 2);
  EXPECT_EQ(c.core.gender, 1);
  // 32269 decodes to hour 1 (2689 × 12 + 1), day 20 (89 × 30 + 19), month 6 (7 × 12 + 5) and
  // sexagenary index 7, giving stem 7 and branch 7; the override then replaces day 20 with 3.
  EXPECT_EQ(c.core.input, (ChartInput{7, 7, 6, 3, 1}));
}

TEST_F(CastingEdits, HourWithAndWithoutUpdateBureau) {
  // With hour si the edited life palace would be ren yin: metal4, which on
  // day 23 puts ziwei at wu and tianfu at xu.
  const CastingChart fresh = modify(root_, edit_overrides(-1, -1, -1, -1, 5, 1));
  expect_root_frame(fresh);
  EXPECT_TRUE(fresh.update_bureau);
  // The bureau, ziwei and tianfu follow the recomputed metal4, while the palace frame stays the
  // root's.
  EXPECT_EQ(fresh.core.anchors[casting_anchor::kBureau], 2);
  EXPECT_EQ(fresh.core.anchors[casting_anchor::kZiwei], 6);
  EXPECT_EQ(fresh.core.anchors[casting_anchor::kTianfu], 10);
  EXPECT_EQ(fresh.core.positions[t_.ziwei], 6);
  EXPECT_EQ(fresh.core.positions[t_.bureau], 2);
  EXPECT_EQ(fresh.core.positions[t_.hour], 5);
  // Placement inputs read the root's life and body, not the edited ones.
  EXPECT_EQ(fresh.core.positions[t_.life], 5);
  EXPECT_EQ(fresh.core.positions[t_.body], 9);
  // Only the hour field of the input changes.
  EXPECT_EQ(fresh.core.input, (ChartInput{3, 11, 6, 23, 5}));

  // A root has update_bureau false, so both 0 and -1 leave it off and keep fire6's anchor 4, with
  // ziwei and tianfu where the root has them.
  for (std::int32_t keep : {0, -1}) {
    const CastingChart kept = modify(root_, edit_overrides(-1, -1, -1, -1, 5, keep));
    expect_root_frame(kept);
    EXPECT_FALSE(kept.update_bureau) << keep;
    EXPECT_EQ(kept.core.anchors[casting_anchor::kBureau], 4) << keep;
    EXPECT_EQ(kept.core.anchors[casting_anchor::kZiwei], 4) << keep;
    EXPECT_EQ(kept.core.anchors[casting_anchor::kTianfu], 0) << keep;
  }
  // update_bureau sticks along the chain until a modify gives 0.
  const CastingChart later = modify(fresh, edit_overrides(-1, -1, -1, 20, -1));
  EXPECT_TRUE(later.update_bureau);
  EXPECT_EQ(later.core.anchors[casting_anchor::kBureau], 2);
  // Clearing the flag brings back the root's anchor 4, although the chain's hour edit to si is
  // still in force.
  EXPECT_FALSE(modify(later, edit_overrides(-1, -1, -1, -1, -1, 0)).update_bureau);
  EXPECT_EQ(modify(later, edit_overrides(-1, -1, -1, -1, -1, 0)).core.anchors[casting_anchor::kBureau], 4);
}

// A recomputed bureau comes from the frame of the chart mode the root was
// cast with. The hour si gives life yin in mode 0 (ren yin, metal4), zi in
// mode 1 (ren zi, wood3) and chen in mode 2 (jia chen, fire6).
TEST_F(CastingEdits, NewBureauFollowsTheRootsChartMode) {
  struct Case {
    std::uint8_t chart_mode;
    std::uint8_t root_bureau, new_bureau;
  } cases[] = {
      {0, 4, 2},  // root: life si, ding si, fire6
      {1, 3, 1},  // root: life you, ji you, earth5
      {2, 0, 4},  // root: life wei, ding wei, water2
  };
  // Each mode casts its own root bureau, and the recomputed one comes from the same mode's frame,
  // not from mode 0's.
  for (const Case& c : cases) {
    CastingChart cast;
    ASSERT_EQ(cast_from_input(ChartInput{3, 11, 6, 23, 2}, 0, c.chart_mode, t_.tables, &cast), 0);
    EXPECT_EQ(cast.core.anchors[casting_anchor::kBureau], c.root_bureau) << int(c.chart_mode);
    const CastingChart edited = modify(cast, edit_overrides(-1, -1, -1, -1, 5, 1));
    EXPECT_EQ(edited.chart_mode, c.chart_mode);
    EXPECT_EQ(edited.core.anchors[casting_anchor::kBureau], c.new_bureau) << int(c.chart_mode);
    EXPECT_EQ(edited.core.positions[t_.bureau], c.new_bureau) << int(c.chart_mode);
    // The frame itself stays the root's.
    EXPECT_EQ(edited.core.anchors[casting_anchor::kPalaces], cast.core.anchors[casting_anchor::kPalaces]);
  }
}

// The handle form edits as the plain form does and refuses an empty handle.
TEST_F(CastingEdits, ModifyThroughAHandle) {
  ValidatedTables handle;
  // The handle wraps a copy of the fixture tables, so both forms see the same fingerprint.
  ASSERT_EQ(make_validated_tables(std::make_shared<const ZiweiCompiledTables>(t_.tables), &handle), 0);
  // The shift, the year-stem and month overrides and the set flag give both forms a non-trivial
  // chain to rebuild from.
  const CastingChart derived = modify(shift(root_, 2), edit_overrides(1, -1, 4, -1, -1, 1));
  // The second set has month 13, which both forms must refuse with the same status, leaving both
  // outs as copies of the root.
  for (const ZiweiOverrides& o : {edit_overrides(-1, -1, -1, 9, 3, 0), edit_overrides(-1, -1, 13, -1, -1)}) {
    CastingChart by_handle = root_, by_tables = root_;
    const int status = modify_casting_chart(derived, o, t_.tables, &by_tables);
    EXPECT_EQ(modify_casting_chart(derived, o, handle, &by_handle), status);
    EXPECT_TRUE(same_chart(by_handle, by_tables));
  }
  CastingChart out = root_;
  // A default ValidatedTables is the empty handle.
  EXPECT_EQ(modify_casting_chart(derived, ZiweiOverrides{}, ValidatedTables{}, &out), -1);
  EXPECT_TRUE(same_chart(out, root_));
}

TEST_F(CastingEdits, YearOverrideKeepsRootMastersAndStems) {
  // Stem 5 and branch 5 are the ji si year; the transform stem and the year star follow it.
  const CastingChart c = modify(root_, edit_overrides(5, 5, -1, -1, -1));
  expect_root_frame(c);
  EXPECT_EQ(c.core.year_transform_stem, 5);
  EXPECT_EQ(c.core.positions[t_.year], 5);
  // fixed at si loses the year's lu; the root's yi and xin stems still mark
  // it (the ji year's stems would put ji at si and yi at hai).
  EXPECT_EQ(c.core.masks[t_.fixed], (1u << 5) | (1u << 10));
}

TEST_F(CastingEdits, OverridesAccumulateFromTheRoot) {
  const CastingChart month = modify(root_, edit_overrides(-1, -1, 2, -1, -1));
  const CastingChart month_day = modify(month, edit_overrides(-1, -1, -1, 9, -1));
  // Two one-field modifies must equal one two-field modify from the root, and the chain must keep
  // a single shared root.
  EXPECT_TRUE(same_chart(month_day, modify(root_, edit_overrides(-1, -1, 2, 9, -1))));
  EXPECT_EQ(month_day.root, month.root);
  const CastingChart third = modify(month_day, edit_overrides(-1, -1, -1, -1, -1));
  EXPECT_EQ(third.overrides.month, 2);
  // An empty modify keeps the accumulated month and day.
  EXPECT_EQ(third.core.input, (ChartInput{3, 11, 2, 9, 2}));
  // The day star reads the day index, day 9 less one, which is 8.
  EXPECT_EQ(third.core.positions[t_.day], 8);
}

TEST_F(CastingEdits, EditsLeaveTheirInputAlone) {
  const CastingChart derived = modify(shift(root_, 2), edit_overrides(1, -1, 4, -1, -1, 1));
  const CastingChart root_copy = root_;
  const CastingChart derived_copy = derived;
  // These results are discarded; only the charts passed in are checked afterwards.
  modify(derived, edit_overrides(-1, 3, -1, 30, 11, 0));
  shift(derived, -5);
  CastingChart out;
  ASSERT_EQ(reset_casting_chart(derived, &out), 0);
  EXPECT_TRUE(same_chart(root_, root_copy));
  EXPECT_TRUE(same_chart(derived, derived_copy));
  EXPECT_TRUE(same_chart(*derived.root, root_copy));
}

TEST_F(CastingEdits, Shifts) {
  const CastingChart one = shift(root_, 1);
  EXPECT_EQ(one.life_palace_shift, 1);
  // Shift 1 moves the life palace from si 5 to 6, while positions, palace sets and masks stay as
  // they were.
  EXPECT_EQ(one.core.anchors[casting_anchor::kPalaces], 6);
  EXPECT_EQ(one.core.positions, root_.core.positions);
  EXPECT_EQ(one.core.palace_sets, root_.core.palace_sets);
  EXPECT_EQ(one.core.masks, root_.core.masks);
  EXPECT_EQ(one.core.anchors[casting_anchor::kBody], 9);
  // 13 and -11 both reduce to a shift of 1 modulo 12.
  EXPECT_TRUE(same_chart(shift(root_, 13), one));
  EXPECT_TRUE(same_chart(shift(root_, -11), one));
  EXPECT_EQ(shift(root_, -1).life_palace_shift, 11);
  EXPECT_EQ(shift(root_, -1).core.anchors[casting_anchor::kPalaces], 4);
  ASSERT_NE(one.root, nullptr);
  EXPECT_TRUE(same_chart(*one.root, root_));

  // A modify keeps the shift of its chart, and the rebuilt frame is turned by it.
  const CastingChart turned = modify(shift(root_, 3), edit_overrides(-1, -1, -1, 12, -1));
  EXPECT_EQ(turned.life_palace_shift, 3);
  expect_root_frame(turned, 3);
}

TEST_F(CastingEdits, Reset) {
  CastingChart out;
  ASSERT_EQ(reset_casting_chart(root_, &out), 0);
  EXPECT_TRUE(same_chart(out, root_));
  EXPECT_EQ(out.root, nullptr);

  // A chain with a shift of 7, every field overridden and the flag set still resets to the plain
  // root.
  const CastingChart derived = modify(shift(root_, 7), edit_overrides(0, 0, 1, 1, 0, 1));
  ASSERT_EQ(reset_casting_chart(derived, &out), 0);
  EXPECT_TRUE(same_chart(out, root_));
  EXPECT_EQ(out.root, nullptr);
  // A null out is refused.
  EXPECT_EQ(reset_casting_chart(derived, nullptr), -1);
}

TEST_F(CastingEdits, Refusals) {
  const CastingChart before = modify(root_, edit_overrides(-1, -1, -1, 9, -1));
  // The extra star changes the tables' fingerprint, so it no longer matches the chart's.
  CastTables other;
  other.b.add_natal_star_at("extra", 0);
  const ZiweiCompiledTables other_tables = other.b.finish();
  ZiweiCompiledTables unversioned = t_.tables;
  unversioned.table_version = 0;  // the chart's fingerprint, but invalid
  // A root whose fingerprint differs from the chart's stands for a stale root.
  CastingChart stale = before;
  auto stale_root = std::make_shared<CastingChart>(root_);
  stale_root->core.fingerprint ^= 1;
  stale.root = stale_root;

  struct Case {
    const char* name;
    const CastingChart* chart;
    ZiweiOverrides overrides;
    const ZiweiCompiledTables* tables;
  } cases[] = {
      {"other tables", &root_, ZiweiOverrides{}, &other_tables},
      {"invalid tables", &root_, ZiweiOverrides{}, &unversioned},
      {"stale root", &stale, ZiweiOverrides{}, &t_.tables},
      {"update_bureau 2", &root_, edit_overrides(-1, -1, -1, -1, -1, 2), &t_.tables},
      {"month 0", &root_, edit_overrides(-1, -1, 0, -1, -1), &t_.tables},
      {"day 31", &root_, edit_overrides(-1, -1, -1, 31, -1), &t_.tables},
      {"branch 12", &root_, edit_overrides(-1, 12, -1, -1, -1), &t_.tables},
  };
  // Each case must return -1 and leave out exactly as it was before the call.
  for (const Case& c : cases) {
    CastingChart out = before;
    EXPECT_EQ(modify_casting_chart(*c.chart, c.overrides, *c.tables, &out), -1)
        << c.name;
    EXPECT_TRUE(same_chart(out, before)) << c.name;
  }
  EXPECT_EQ(modify_casting_chart(root_, ZiweiOverrides{}, t_.tables, nullptr), -1);

  CastingChart out = before;
  EXPECT_EQ(shift_casting_life_palace(CastingChart{}, 1, &out), -1);  // never built
  EXPECT_TRUE(same_chart(out, before));
  EXPECT_EQ(shift_casting_life_palace(root_, 1, nullptr), -1);
}

}  // namespace
}  // namespace quaven::ziwei
