/*
 * Tests option resolution and compile_selection against a hand-built catalog snapshot.
 * make_snapshot registers stars whose placement tables are rotated by a different shift for each
 * option. Their brightness rows tell the first option apart from the others, so a test can see
 * which variant was picked. Each failure case changes one selection field or one snapshot field
 * and compares the full RuleLoadError text. Because compilation stops at the first error, that
 * text also fixes which check runs first.
 */
#include "ziwei_astrology/rules/selection.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ziwei_astrology/engine/testing/table_builder.h"
#include "ziwei_astrology/rules/catalog_snapshot.h"
#include "ziwei_astrology/rules/life_stage.h"
#include "ziwei_astrology/rules/rule_errors.h"

namespace quaven::ziwei {
namespace {

using detail::ZiweiCatalogSnapshot;
using Snapshot = std::shared_ptr<ZiweiCatalogSnapshot>;

// kRowA goes to each star's first option and kRowB to every later option, so a compiled row shows
// which option was taken.
constexpr BrightnessRow kRowA = {0, 1, 2, 3, 4, 5, 6, -1, 0, 1, 2, 3};
constexpr BrightnessRow kRowB = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6};

// A one-input table whose position is the input plus shift, modulo 12; with shift 1, input 11 maps
// to 0. Different shifts give different tables for the same star.
PlacementTable rotated(StarId star, RuleInputSource input, int shift) {
  return testing::make_placement_table(star, {input}, [shift](const std::vector<std::uint8_t>& v) {
    return static_cast<std::uint8_t>((v[0] + shift) % 12);
  });
}

// Registers a star with one placement and brightness variant per option, and sets its catalog
// defaults to "option1".
void add_star(ZiweiCatalogSnapshot& s, const std::string& key, bool natal, const std::vector<std::string>& options,
              RuleInputSource input = input_source::kLife) {
  const StarId id = s.star_registry.add_star(key, kCategoryMajor, natal);
  // The count is set to the registry size, which equals the number of natal stars only while natal
  // stars are added first. A later natal star needs the count fixed by hand.
  if (natal) s.natal_star_count = s.star_registry.size();
  int shift = 0;
  for (const std::string& option : options) {
    s.placement_variants[make_variant_key(key, option)] = rotated(id, input, shift++);
    // shift has already been incremented, so shift == 1 marks the first option.
    s.brightness_variants[make_variant_key(key, option)] = shift == 1 ? kRowA : kRowB;
  }
  s.defaults.placement[key] = "option1";
  s.defaults.brightness[key] = "option1";
}

// ziwei (option1, option2), lucun (option1), the twelve life stages (option1,
// zhongzhou), the flow star liu_lu (option1); transformations option1 for
// every stem and "alt" for jia only; one master table, option1.
Snapshot make_snapshot(bool with_life_stages = true) {
  auto s = std::make_shared<ZiweiCatalogSnapshot>();
  s->profile_path = "p.toml";
  s->generation = 1;
  // Ids follow the order of the calls: ziwei 0, lucun 1, the twelve stages 2 to 13, liu_lu 14.
  add_star(*s, "ziwei", true, {"option1", "option2"}, input_source::kZiwei);
  add_star(*s, "lucun", true, {"option1"}, input_source::kLunarYearBranch);
  if (with_life_stages)
    for (std::string_view stage : kLifeStageKeys) add_star(*s, std::string(stage), true, {"option1", "zhongzhou"});
  add_star(*s, "liu_lu", false, {"option1"}, input_source::kSolarYearBranch);
  for (std::string_view stem : kStemNames) {
    // Every stem gets the same option1 variant, so only "alt" on jia changes a compiled stem.
    s->sihua_variants[make_variant_key(stem, "option1")] = {1, 0, 1, 0};
    s->defaults.sihua[std::string(stem)] = "option1";
  }
  // Only jia has "alt", so choosing "alt" for any other stem fails.
  s->sihua_variants[make_variant_key("jia", "alt")] = {0, 0, 0, 1};
  MasterTable masters;
  masters.has_masters = 1;
  // Life masters all point at id 0 (ziwei) and body masters at id 1 (lucun), both natal stars.
  masters.life.fill(0);
  masters.body.fill(1);
  s->master_variants["option1"] = masters;
  s->defaults.masters = "option1";
  s->defaults.longevity = "option1";
  return s;
}

struct Compiled {
  ZiweiCompiledTables tables;
  ZiweiSelection effective;
};

// Compiles into fresh outputs and lets any exception propagate.
Compiled compile(const Snapshot& snapshot, const ZiweiSelection& selection = ZiweiSelection()) {
  Compiled out;
  compile_selection(snapshot, selection, out.tables, out.effective);
  return out;
}

// Returns the RuleLoadError text, or "compiled" when compilation succeeds.
std::string compile_error(const Snapshot& snapshot, const ZiweiSelection& selection) {
  try {
    compile(snapshot, selection);
  } catch (const RuleLoadError& error) {
    return error.what();
  }
  return "compiled";
}

TEST(ResolveOptionTest, SelectionThenExplicitDefaultThenDefaultsThenOption1) {
  const OptionMap selection = {{"a", "sel"}, {"e", ""}};
  const OptionMap defaults = {{"a", "def"}, {"b", "def"}, {"e", "def"}};
  // "a" takes its selection entry over both defaults.
  EXPECT_EQ(resolve_option(selection, "x", defaults, "a"), "sel");
  // An empty entry for "e" is returned as it stands instead of falling through.
  EXPECT_EQ(resolve_option(selection, "x", defaults, "e"), "");  // an empty entry is taken literally
  EXPECT_EQ(resolve_option(selection, "x", defaults, "b"), "x");
  EXPECT_EQ(resolve_option(selection, "", defaults, "b"), "def");
  // "c" is in neither map and there is no explicit default, so the fallback applies.
  EXPECT_EQ(resolve_option(selection, "", defaults, "c"), "option1");
}

TEST(CompileSelectionTest, EmptySelectionCompilesTheCatalogDefaults) {
  // 15 stars, 14 of them natal: ziwei, lucun, the twelve stages, then the flow star liu_lu.
  const Snapshot snapshot = make_snapshot();
  const Compiled out = compile(snapshot);
  const ZiweiCompiledTables& t = out.tables;
  EXPECT_TRUE(tables_match_registry(t, snapshot->star_registry));
  EXPECT_EQ(t.table_version, 2u);
  EXPECT_EQ(t.star_count, 15u);
  EXPECT_EQ(t.natal_count, 14u);
  ASSERT_EQ(t.placements.natal.size(), 14u);
  ASSERT_EQ(t.placements.flow.size(), 1u);
  EXPECT_EQ(t.placements.flow[0].star, 14);
  EXPECT_EQ(t.is_natal, std::vector<std::uint8_t>({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(t.placements.natal[0].positions, snapshot->placement_variants.at(make_variant_key("ziwei", "option1")).positions);
  EXPECT_EQ(t.brightness[0], kRowA);
  EXPECT_EQ(t.sihua[0], (SihuaStars{1, 0, 1, 0}));
  // Master variants exist and the defaults name option1, so the master table is filled.
  EXPECT_EQ(t.masters.has_masters, 1);
  EXPECT_EQ(t.masters.body[11], 1);

  const ZiweiSelection& e = out.effective;
  // Only three stars appear in the effective placement map because the stages report under
  // longevity. Brightness lists all 15 stars.
  EXPECT_EQ(e.placement, (OptionMap{{"ziwei", "option1"}, {"lucun", "option1"}, {"liu_lu", "option1"}}));
  EXPECT_EQ(e.longevity, "option1");
  EXPECT_EQ(e.brightness.size(), 15u);
  EXPECT_EQ(e.brightness.at("changsheng"), "option1");
  EXPECT_EQ(e.sihua.size(), 10u);
  EXPECT_EQ(e.sihua.at("gui"), "option1");
  EXPECT_EQ(e.masters, "option1");
  // The catch-all defaults are inputs only and are never reported back.
  EXPECT_TRUE(e.placement_default.empty() && e.brightness_default.empty() && e.sihua_default.empty());
}

TEST(CompileSelectionTest, SelectionPicksTheNamedVariants) {
  // ziwei's option2 differs from option1 in placement (shift 1) and brightness (kRowB). The
  // zhongzhou longevity moves all twelve stages at once.
  const Snapshot snapshot = make_snapshot();
  ZiweiSelection selection;
  selection.placement["ziwei"] = "option2";
  selection.brightness["ziwei"] = "option2";
  selection.brightness["changsheng"] = "zhongzhou";  // stages may pick brightness one by one
  selection.longevity = "zhongzhou";
  selection.sihua["jia"] = "alt";
  const Compiled out = compile(snapshot, selection);
  const auto& variants = snapshot->placement_variants;
  EXPECT_EQ(out.tables.placements.natal[0].positions, variants.at(make_variant_key("ziwei", "option2")).positions);
  EXPECT_NE(out.tables.placements.natal[0].positions, variants.at(make_variant_key("ziwei", "option1")).positions);
  // Ids 2 to 13 are the twelve stages.
  for (StarId id = 2; id < 14; ++id) {
    const std::string& key = snapshot->star_registry.entry_at(id).key;
    EXPECT_EQ(out.tables.placements.natal[id].positions, variants.at(make_variant_key(key, "zhongzhou")).positions);
  }
  EXPECT_EQ(out.tables.brightness[0], kRowB);
  // changsheng (id 2) takes zhongzhou brightness, so it gets kRowB, while id 3 keeps option1 and
  // kRowA.
  EXPECT_EQ(out.tables.brightness[2], kRowB);
  EXPECT_EQ(out.tables.brightness[3], kRowA);
  // Stem 0 is jia and takes "alt"; stem 1 keeps option1.
  EXPECT_EQ(out.tables.sihua[0], (SihuaStars{0, 0, 0, 1}));
  EXPECT_EQ(out.tables.sihua[1], (SihuaStars{1, 0, 1, 0}));
  EXPECT_EQ(out.effective.placement.at("ziwei"), "option2");
  EXPECT_EQ(out.effective.longevity, "zhongzhou");
  EXPECT_EQ(out.effective.sihua.at("jia"), "alt");
  EXPECT_EQ(out.effective.sihua.at("yi"), "option1");
  // Life stages never appear in the effective placement map.
  EXPECT_EQ(out.effective.placement.count("changsheng"), 0u);
}

struct FailureCase {
  // select fills the selection; alter, when set, edits the snapshot before compiling.
  const char* name;
  std::function<void(ZiweiSelection&)> select;
  std::function<void(ZiweiCatalogSnapshot&)> alter;  // may be empty
  const char* expected;
};

TEST(CompileSelectionTest, EveryRefusalHasItsKeyPathAndMessage) {
  // The messages show the order of the checks: key checks, then each star in id order with
  // placement before brightness, then stems, masters and finally validation.
  const FailureCase cases[] = {
      {"unknown placement star", [](ZiweiSelection& s) { s.placement["nosuch"] = "option1"; }, nullptr,
       "p.toml: overrides.placement.nosuch: unknown star key"},
      {"life-stage placement", [](ZiweiSelection& s) { s.placement["changsheng"] = "option1"; }, nullptr,
       "p.toml: overrides.placement.changsheng: twelve-life-stage stars must use the longevity option"},
      {"unknown brightness star", [](ZiweiSelection& s) { s.brightness["Ziwei"] = "option1"; }, nullptr,
       "p.toml: overrides.brightness.Ziwei: unknown star key"},
      {"unknown stem", [](ZiweiSelection& s) { s.sihua["Jia"] = "option1"; }, nullptr,
       "p.toml: overrides.sihua.Jia: unknown stem key"},
      {"branch as stem", [](ZiweiSelection& s) { s.sihua["zi"] = "option1"; }, nullptr,
       "p.toml: overrides.sihua.zi: unknown stem key"},
      {"placement default lacking for a star", [](ZiweiSelection& s) { s.placement_default = "option2"; }, nullptr,
       "p.toml: placement.lucun: missing selected option 'option2'"},
      {"empty placement entry", [](ZiweiSelection& s) { s.placement["ziwei"] = ""; }, nullptr,
       "p.toml: placement.ziwei: missing selected option ''"},
      {"longevity", [](ZiweiSelection& s) { s.longevity = "nosuch"; }, nullptr,
       "p.toml: longevity.changsheng: missing selected option 'nosuch'"},
      {"placement before brightness",
       [](ZiweiSelection& s) {
         // ziwei (id 0) comes before lucun (id 1), so ziwei's brightness fails before lucun's
         // placement is reached.
         s.placement["lucun"] = "x";
         s.brightness["ziwei"] = "y";
       },
       nullptr, "p.toml: brightness.ziwei: missing selected option 'y'"},
      {"same star: placement first",
       [](ZiweiSelection& s) {
         // For the same star, placement is looked up before brightness.
         s.placement["ziwei"] = "x";
         s.brightness["ziwei"] = "y";
       },
       nullptr, "p.toml: placement.ziwei: missing selected option 'x'"},
      {"brightness default", [](ZiweiSelection& s) { s.brightness_default = "option2"; }, nullptr,
       "p.toml: brightness.lucun: missing selected option 'option2'"},
      {"sihua default", [](ZiweiSelection& s) { s.sihua_default = "alt"; }, nullptr,
       "p.toml: sihua.yi: missing selected option 'alt'"},
      {"sihua entry", [](ZiweiSelection& s) { s.sihua["gui"] = "alt"; }, nullptr,
       "p.toml: sihua.gui: missing selected option 'alt'"},
      {"masters option", [](ZiweiSelection& s) { s.masters = "option9"; }, nullptr,
       "p.toml: masters: missing selected option 'option9'"},
      {"masters default missing", [](ZiweiSelection&) {},
       [](ZiweiCatalogSnapshot& s) { s.defaults.masters = "other"; }, "p.toml: masters: missing selected option 'other'"},
      {"masters without master rules", [](ZiweiSelection& s) { s.masters = "option1"; },
       [](ZiweiCatalogSnapshot& s) { s.master_variants.clear(); },
       "p.toml: overrides.masters: masters resource is not available"},
      {"transformation of a flow star", [](ZiweiSelection&) {},
       [](ZiweiCatalogSnapshot& s) { s.sihua_variants[make_variant_key("ren", "option1")] = {14, 0, 0, 0}; },
       "p.toml: compiled_tables: compiled invariant validation failed"},
      {"master of a flow star", [](ZiweiSelection&) {},
       [](ZiweiCatalogSnapshot& s) { s.master_variants["option1"].life[3] = 14; },
       "p.toml: compiled_tables: compiled invariant validation failed"},
      {"flow star on a natal-only input", [](ZiweiSelection&) {},
       [](ZiweiCatalogSnapshot& s) {
         // liu_lu is made to read the lunar month index, an input a flow star may not use, which
         // only validation detects.
         s.placement_variants[make_variant_key("liu_lu", "option1")] = rotated(14, input_source::kLunarMonthIndex, 0);
       },
       "p.toml: compiled_tables: compiled invariant validation failed"},
  };
  for (const FailureCase& c : cases) {
    // A fresh snapshot for each case keeps one case's alter from reaching the next.
    Snapshot snapshot = make_snapshot();
    if (c.alter) c.alter(*snapshot);
    ZiweiSelection selection;
    c.select(selection);
    EXPECT_EQ(compile_error(snapshot, selection), c.expected) << c.name;
  }
}

// The outputs from a successful compile must survive a later failure at the masters step, which
// comes after all the star lookups.
TEST(CompileSelectionTest, FailureLeavesTheOutputsAlone) {
  const Snapshot snapshot = make_snapshot();
  Compiled out = compile(snapshot);
  const std::uint64_t fingerprint = out.tables.fingerprint;
  ZiweiSelection selection;
  selection.masters = "option9";
  EXPECT_THROW(compile_selection(snapshot, selection, out.tables, out.effective), RuleLoadError);
  EXPECT_EQ(out.tables.fingerprint, fingerprint);
  EXPECT_EQ(out.effective.masters, "option1");
  // The three effective placement entries come from the first compile.
  EXPECT_EQ(out.effective.placement.size(), 3u);
}

// mod_star has only the option "mod". Catch-all defaults of option1 would fail for it, but module
// stars skip them and take their catalog default "mod".
TEST(CompileSelectionTest, ModuleStarsIgnoreTheCatchAllDefaults) {
  Snapshot snapshot = make_snapshot();
  add_star(*snapshot, "mod_star", true, {"mod"});  // natal after a flow star: ids need not be grouped
  // add_star set the count to the registry size, 16, which includes the flow star liu_lu, so the
  // natal count is set to 15 by hand.
  snapshot->natal_star_count = 15;
  snapshot->defaults.placement["mod_star"] = "mod";
  snapshot->defaults.brightness["mod_star"] = "mod";
  snapshot->module_star_keys.insert("mod_star");
  ZiweiSelection selection;
  selection.placement_default = "option1";
  selection.brightness_default = "option1";
  Compiled out = compile(snapshot, selection);
  EXPECT_TRUE(tables_match_registry(out.tables, snapshot->star_registry));
  EXPECT_EQ(out.effective.placement.at("mod_star"), "mod");
  EXPECT_EQ(out.effective.brightness.at("mod_star"), "mod");
  // mod_star (id 15) ends the natal list even though the flow star liu_lu (id 14) sits between it
  // and the other natal stars.
  EXPECT_EQ(out.tables.placements.natal.back().star, 15);

  // Named explicitly, the module star takes the named option.
  selection.placement["mod_star"] = "option1";
  // mod_star has no option1 variant, so taking the explicit entry shows up as this error.
  EXPECT_EQ(compile_error(snapshot, selection), "p.toml: placement.mod_star: missing selected option 'option1'");
}

TEST(CompileSelectionTest, NoLifeStageStarLeavesLongevityEmpty) {
  // Without life-stage stars, longevity is never looked up, so even an unknown name compiles and
  // the effective longevity stays empty.
  const Snapshot snapshot = make_snapshot(false);
  ZiweiSelection selection;
  selection.longevity = "nosuch";
  const Compiled out = compile(snapshot, selection);
  EXPECT_EQ(out.effective.longevity, "");
}

TEST(CompileSelectionTest, WithoutMasterRulesTheTablesHaveNoMasters) {
  // With no master variants and no option named anywhere, the tables keep the no-master table, and
  // they still match the registry.
  Snapshot snapshot = make_snapshot();
  snapshot->master_variants.clear();
  snapshot->defaults.masters.clear();
  const Compiled out = compile(snapshot);
  EXPECT_EQ(out.tables.masters.has_masters, 0);
  EXPECT_EQ(out.tables.masters.life_source, 0);
  EXPECT_EQ(out.tables.masters.body_source, 1);
  for (int b = 0; b < 12; ++b) {
    EXPECT_EQ(out.tables.masters.life[b], kNoStar);
    EXPECT_EQ(out.tables.masters.body[b], kNoStar);
  }
  EXPECT_EQ(out.effective.masters, "");
  EXPECT_TRUE(tables_match_registry(out.tables, snapshot->star_registry));
}

TEST(CompileSelectionTest, EmptyMasterOptionMeansNoMasters) {
  // Master variants exist, but no option is named in the selection or the defaults, so the
  // no-master table is kept and nothing is reported.
  Snapshot snapshot = make_snapshot();
  snapshot->defaults.masters.clear();
  const Compiled out = compile(snapshot);
  EXPECT_EQ(out.tables.masters.has_masters, 0);
  EXPECT_EQ(out.effective.masters, "");
}

}  // namespace
}  // namespace quaven::ziwei
