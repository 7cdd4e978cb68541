/*
 * Tests for merging rule modules, built from JSON module texts over a small test profile written
 * to a temporary folder and, in one test, over the traditional profile. Helpers assemble the texts
 * of stars, rules and master sides, then load them into a ruleset. The fixture loads a fresh base
 * snapshot for each merge and turns a refused merge into its message. The tests check refusal
 * messages, registry ids and counts, the variant and default maps, and the charts compiled from
 * the merged snapshot with and without selections naming the label. Other tests check that the
 * base snapshot and the catalog stay unchanged.
 */
#include "ziwei_astrology/rules/module_merge.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <string>
#include <vector>

#include "ziwei_astrology/engine/compiled_tables.h"
#include "ziwei_astrology/engine/natal_chart.h"
#include "ziwei_astrology/engine/testing/fixtures.h"
#include "ziwei_astrology/rules/catalog.h"
#include "ziwei_astrology/rules/catalog_loader.h"
#include "ziwei_astrology/rules/catalog_test_profile.h"
#include "ziwei_astrology/rules/module_documents.h"
#include "ziwei_astrology/rules/rule_errors.h"
#include "ziwei_astrology/rules/rule_module.h"

namespace quaven::ziwei {
namespace {

using Snapshot = std::shared_ptr<const detail::ZiweiCatalogSnapshot>;
using testing::TempFolder;

// Stars of the small profile.
constexpr StarId kZiwei = 0, kTianfu = 1, kLucun = 2, kQingyang = 3, kLiuLu = 16;
// The base registry size. Ids from here up are module stars, in the order the merge adds them.
constexpr std::uint64_t kBaseStars = 17;

// The texts of one module source; an empty text is an absent document.
struct Module {
  // Only the label is required. Later positions follow the order of ZiweiModuleSource: stars,
  // brightness, sihua, flow, masters.
  Module(std::string label_text, std::string stars_text = "", std::string brightness_text = "",
         std::string sihua_text = "", std::string flow_text = "", std::string masters_text = "")
      : label(std::move(label_text)),
        stars(std::move(stars_text)),
        brightness(std::move(brightness_text)),
        sihua(std::move(sihua_text)),
        flow(std::move(flow_text)),
        masters(std::move(masters_text)) {}
  std::string label, stars, brightness, sihua, flow, masters;
};

// Each module is loaded from its texts and appended in order; merge order follows the vector
// order.
ZiweiRuleset ruleset_of(const std::vector<Module>& modules) {
  ZiweiRuleset ruleset;
  for (const Module& m : modules)
    ruleset = std::move(ruleset).with_module(
        load_json_rule_module(ZiweiModuleSource{m.label, m.stars, m.brightness, m.sihua, m.flow, m.masters}));
  return ruleset;
}

std::string at_life(int offset) {
  // A rule placing a star `offset` branches from the life palace.
  return R"({"type": "anchor_offset", "anchor": "ming", "offset": )" + std::to_string(offset) + "}";
}
// A rule placing a star on a fixed branch; values of 12 or more wrap, as the test with 14 shows.
std::string constant(int branch) { return R"({"type": "constant", "value": )" + std::to_string(branch) + "}"; }

std::string star(const std::string& key, const std::string& rule, const std::string& extra = "") {
  // `extra` is spliced in after the rule and must start with a comma.
  return R"({"key": ")" + key + R"(", "rule": )" + rule + extra + "}";
}

// A master side naming `key` on every branch.
std::string master_side(const std::string& key, const std::string& extra = "") {
  std::string table;
  // Produces "0": key, "1": key, ... up to "11".
  for (int b = 0; b < 12; ++b) table += std::string(b ? ", " : "") + "\"" + std::to_string(b) + "\": " + key;
  return "{" + extra + R"("table": {)" + table + "}}";
}

std::vector<std::uint8_t> positions_of(const NatalChart& chart) {
  std::vector<std::uint8_t> positions;
  EXPECT_EQ(star_positions(chart, &positions), 0);
  return positions;
}

NatalChart chart_with(const ZiweiCompiledTables& tables) {
  // Starts at -99 so that a call that never sets the status fails the check.
  int status = -99;
  NatalChart chart = testing::natal_chart_for(tables, &status);
  EXPECT_EQ(status, 0);
  return chart;
}

StarId id_in(const StarRegistry& registry, const std::string& key) {
  // Returns kNoStar on a miss after recording the failure, so later checks see an id that matches
  // no star.
  StarId id = kNoStar;
  EXPECT_TRUE(registry.find_star_id(key, &id)) << key;
  return id;
}

class ModuleMergeTest : public ::testing::Test {
 protected:
  // The small profile, with or without its master rules.
  const std::string& profile(bool with_masters = true) {
    // The bare profile is written on first use only, so tests that never ask for it create no
    // files.
    if (with_masters) return with_masters_;
    if (without_masters_.empty()) without_masters_ = testing::write_small_profile(bare_folder_, false);
    return without_masters_;
  }
  // Loads from disk on each call, so every merge gets an independent base and later file edits
  // take effect.
  Snapshot base(bool with_masters = true) { return load_catalog_snapshot(profile(with_masters)); }

  Snapshot merge(const std::vector<Module>& modules, const ZiweiSelection& selection = {},
                 bool with_masters = true) {
    return merge_rule_modules(base(with_masters), ruleset_of(modules), selection);
  }

  // The merge's message, or "merged".
  std::string merge_error(const std::vector<Module>& modules, const ZiweiSelection& selection = {},
                          bool with_masters = true) {
    // The ruleset and base are built outside the try, so a load error there fails the test instead
    // of being returned as a merge message.
    const ZiweiRuleset ruleset = ruleset_of(modules);
    const Snapshot snapshot = base(with_masters);
    try {
      merge_rule_modules(snapshot, ruleset, selection);
    } catch (const RuleLoadError& error) {
      return error.what();
    }
    return "merged";
  }

  TempFolder folder_, bare_folder_;
  // Initialised after folder_, which is declared earlier, so the folder exists when the profile is
  // written into it.
  const std::string with_masters_ = testing::write_small_profile(folder_);
  std::string without_masters_;
};

TEST_F(ModuleMergeTest, RefusalsNameTheModuleAndTheKey) {
  struct Case {
    const char* name;
    std::vector<Module> modules;
    ZiweiSelection selection;
    bool with_masters;
    std::string message;  // "@" stands for the profile path
  };
  ZiweiSelection sihua_default_m;
  sihua_default_m.sihua_default = "m";
  ZiweiSelection jia_m;
  jia_m.sihua["jia"] = "m";
  ZiweiSelection masters_m;
  masters_m.masters = "m";
  const std::string twelve = "[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]";

  // The messages have the form "label: key path: reason", or start with the profile path for
  // checks of the whole snapshot.
  const std::vector<Case> cases = {
      // The label must be a fresh option name, whichever map uses it.
      {"placement option", {{"zhongzhou", "[" + star("x", at_life(1)) + "]"}}, {}, true,
       "zhongzhou: option: the catalog or another module already defines option 'zhongzhou'"},
      {"brightness option", {{"dim"}}, {}, true,
       "dim: option: the catalog or another module already defines option 'dim'"},
      {"sihua option", {{"alt"}}, {}, true, "alt: option: the catalog or another module already defines option 'alt'"},
      {"master option", {{"classic"}}, {}, true,
       "classic: option: the catalog or another module already defines option 'classic'"},
      // Present stars keep their scope and category.
      {"natal star as flow", {{"m", "", "", "", "[" + star("ziwei", at_life(0)) + "]"}}, {}, true,
       "m: ziwei: cannot change natal/flow scope"},
      {"flow star as natal", {{"m", "[" + star("liu_lu", at_life(0)) + "]"}}, {}, true,
       "m: liu_lu: cannot change natal/flow scope"},
      {"other category", {{"m", "[" + star("lucun", at_life(0), R"(, "category": "major")") + "]"}}, {}, true,
       "m: lucun: cannot replace a catalog star category"},
      {"second module changes the scope",
       {{"m1", "[" + star("x", at_life(1)) + "]"}, {"m2", "", "", "", "[" + star("x", "{\"type\": \"constant\"}") + "]"}},
       {}, true, "m2: x: cannot change natal/flow scope"},
      {"second module changes the category",
       {{"m1", "[" + star("x", at_life(1)) + "]"}, {"m2", "[" + star("x", at_life(2), R"(, "type": "lucky")") + "]"}},
       {}, true, "m2: x: cannot replace a catalog star category"},
      {"brightness of an unknown star", {{"m", "", R"({"nosuch": )" + twelve + "}"}}, {}, true,
       "m: brightness.nosuch: unknown star key"},
      // Star references.
      {"numeric id beyond the registry", {{"m", "", "", R"({"jia": {"lu": 17}})"}}, {}, true,
       "m: sihua.jia: unknown numeric star id"},
      {"numeric id of a module star",
       {{"m1", "[" + star("x", at_life(1)) + "]"}, {"m2", "", "", R"({"yi": {"ke": 17}})"}}, {}, true,
       "m2: sihua.yi: numeric references to user-added stars are unstable; use the star key instead"},
      {"numeric id of its own star", {{"m", "[" + star("x", at_life(1)) + "]", "", R"({"yi": {"ke": 17}})"}}, {}, true,
       "m: sihua.yi: numeric references to user-added stars are unstable; use the star key instead"},
      {"unknown key", {{"m", "", "", R"({"gui": {"ji": "Ziwei"}})"}}, {}, true,
       "m: sihua.gui: unknown star key 'Ziwei'"},
      {"life master unknown", {{"m", "", "", "", "", R"({"ming_zhu": )" + master_side("\"nosuch\"") + "}"}}, {}, true,
       "m: masters.life: unknown star key 'nosuch'"},
      {"body master numeric", {{"m", "", "", "", "", R"({"shen_zhu": )" + master_side("99") + "}"}}, {}, true,
       "m: masters.body: unknown numeric star id"},
      {"one-sided masters without catalog masters",
       {{"m", "", "", "", "", R"({"ming_zhu": )" + master_side("\"ziwei\"") + "}"}}, {}, false,
       "m: masters: a one-sided master patch requires a catalog master table"},
      {"one-sided body masters without catalog masters",
       {{"m", "", "", "", "", R"({"shen_zhu": )" + master_side("\"ziwei\"") + "}"}}, {}, false,
       "m: masters: a one-sided master patch requires a catalog master table"},
      // Checks of the whole merged snapshot name the profile.
      {"one life stage under the label", {{"m", "[" + star("muyu", at_life(3)) + "]"}}, {}, true,
       "@: placements: option 'm' must define every one of the 12 life stages"},
      {"selection names the label for an unpatched stem", {{"m", "", "", R"({"jia": {"lu": "ziwei"}})"}},
       sihua_default_m, true, "@: sihua.yi: missing selected option 'm'"},
      {"transformation of a flow star", {{"m", "", "", R"({"jia": {"ji": "liu_lu"}})"}}, jia_m, true,
       "@: compiled_tables: compiled invariant validation failed"},
      {"master of a flow star", {{"m", "", "", "", "", R"({"ming_zhu": )" + master_side("16") + "}"}}, masters_m,
       true, "@: compiled_tables: compiled invariant validation failed"},
      {"flow star on a natal-only input", {{"m", "", "", "", "[" + star("liu_x", R"({"anchor": "month", "type": "anchor_offset"})") + "]"}},
       {}, true, "@: compiled_tables: compiled invariant validation failed"},
      {"selection of an unknown star", {{"m", "[" + star("x", at_life(1)) + "]"}},
       [] {
         ZiweiSelection s;
         s.brightness["y"] = "m";
         return s;
       }(),
       true, "@: overrides.brightness.y: unknown star key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = c.message;
    // Only messages of whole-snapshot checks start with "@"; it is swapped for the profile path
    // used by that case.
    if (expected[0] == '@') expected.replace(0, 1, profile(c.with_masters));
    EXPECT_EQ(merge_error(c.modules, c.selection, c.with_masters), expected);
  }
}

// A transformation or master patch may name a flow star: the merge files
// the variant, and only a selection that picks it fails, in compilation.
TEST_F(ModuleMergeTest, FlowStarInAPatchFailsOnlyWhenSelected) {
  struct Case {
    const char* name;
    std::vector<Module> modules;
    ZiweiSelection picking;
    bool with_masters;
    std::string label;
    std::string stem;  // the patched stem, or "" for a master patch
    int slot;          // lu..ji, or 0 life and 1 body
    std::string flow_key;
  };
  const auto sihua_of = [](const std::string& stem, const std::string& label) {
    ZiweiSelection s;
    s.sihua[stem] = label;
    return s;
  };
  ZiweiSelection masters_m;
  masters_m.masters = "m";
  const std::string two_sided =
      R"({"ming_zhu": )" + master_side("\"liu_lu\"") + R"(, "shen_zhu": )" + master_side("\"ziwei\"") + "}";
  const std::vector<Case> cases = {
      {"transformation by key", {{"m", "", "", R"({"jia": {"ji": "liu_lu"}})"}}, sihua_of("jia", "m"), true, "m",
       "jia", kSihuaJi, "liu_lu"},
      {"transformation by number", {{"m", "", "", R"({"jia": {"lu": 3, "quan": 16}})"}}, sihua_of("jia", "m"), true,
       "m", "jia", kSihuaQuan, "liu_lu"},
      {"transformation of a module flow star",
       {{"m1", "", "", "", "[" + star("liu_x", constant(3)) + "]"}, {"m2", "", "", R"({"xin": {"ke": "liu_x"}})"}},
       sihua_of("xin", "m2"), true, "m2", "xin", kSihuaKe, "liu_x"},
      {"life master by number", {{"m", "", "", "", "", R"({"ming_zhu": )" + master_side("16") + "}"}}, masters_m, true,
       "m", "", 0, "liu_lu"},
      {"body master by key", {{"m", "", "", "", "", R"({"shen_zhu": )" + master_side("\"liu_lu\"") + "}"}},
       masters_m, true, "m", "", 1, "liu_lu"},
      {"two-sided masters without catalog masters", {{"m", "", "", "", "", two_sided}}, masters_m, false, "m", "", 0,
       "liu_lu"},
  };
  // A lambda, so that an ASSERT ends one case only.
  const auto check = [&](const Case& c) {
    // The refusal every selecting path is expected to give, from compilation rather than from the
    // merge.
    const std::string refused = profile(c.with_masters) + ": compiled_tables: compiled invariant validation failed";
    const ZiweiRuleset ruleset = ruleset_of(c.modules);
    Snapshot merged;
    ASSERT_NO_THROW(merged = merge_rule_modules(base(c.with_masters), ruleset, {}));
    const StarId flow = id_in(merged->star_registry, c.flow_key);
    // Guards the premise: the referenced star is a flow star in the merged registry.
    ASSERT_FALSE(merged->star_registry.entry_at(flow).is_natal);
    if (!c.stem.empty()) {
      EXPECT_EQ(merged->sihua_variants.at(make_variant_key(c.stem, c.label))[c.slot], flow);
    } else {
      const MasterTable& table = merged->master_variants.at(c.label);
      // A one-sided master patch replaces every branch of its side, so all 12 hold the flow star.
      for (int b = 0; b < 12; ++b) EXPECT_EQ((c.slot == 0 ? table.life : table.body)[b], flow) << b;
    }

    // Without the selection the tables compile and chart.
    ZiweiCompiledTables tables;
    ZiweiSelection effective;
    ASSERT_NO_THROW(compile_selection(merged, {}, tables, effective));
    // Charting confirms that the default tables work, not only that they compile.
    chart_with(tables);

    // Picked: compilation fails, and the merge with that selection too.
    EXPECT_EQ(testing::thrown_text<RuleLoadError>([&] { compile_selection(merged, c.picking, tables, effective); }),
              refused);
    // merge_rule_modules compiles for its selection, so merging with the picking selection fails
    // with the same text.
    EXPECT_EQ(merge_error(c.modules, c.picking, c.with_masters), refused);

    // The same through a catalog's contexts.
    ZiweiDataCatalog catalog(profile(c.with_masters));
    // create_context merges with modules too; building from an empty selection must give a usable
    // context.
    const ZiweiContext context = catalog.create_context({}, ruleset);
    ASSERT_TRUE(context.valid());
    chart_with(context.compiled_tables());
    EXPECT_EQ(testing::thrown_text<RuleLoadError>([&] { catalog.create_context(c.picking, ruleset); }), refused);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    check(c);
  }
}

// `count` modules "m0" .. that each add a star "x<i>" with a brightness row.
std::vector<Module> one_star_modules(int count) {
  // Module i is labelled "m<i>" and adds star "x<i>" on branch i % 12, with brightness i % 7 on
  // branch 0 and 0 elsewhere.
  std::vector<Module> modules;
  for (int i = 0; i < count; ++i) {
    const std::string key = "x" + std::to_string(i);
    modules.push_back({"m" + std::to_string(i), "[" + star(key, constant(i % 12)) + "]",
                       "{\"" + key + "\": [" + std::to_string(i % 7) + ", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]}"});
  }
  return modules;
}

TEST_F(ModuleMergeTest, ManyModulesEachAddTheirStarOnce) {
  // 2000 modules check that each label's star, variants and defaults are filed exactly once
  // however many modules come before.
  const Snapshot merged = merge(one_star_modules(2000));
  ASSERT_EQ(merged->star_registry.size(), kBaseStars + 2000);
  EXPECT_EQ(merged->natal_star_count, base()->natal_star_count + 2000);
  EXPECT_EQ(merged->module_star_keys.size(), 2000u);
  EXPECT_EQ(merged->placement_variants.size(), base()->placement_variants.size() + 2000);
  EXPECT_EQ(merged->brightness_variants.size(), base()->brightness_variants.size() + 2000);
  for (int i : {0, 1234, 1999}) {
    const std::string key = "x" + std::to_string(i), label = "m" + std::to_string(i);
    SCOPED_TRACE(key);
    // Ids follow module order: x1234 gets 17 + 1234 = 1251.
    EXPECT_EQ(id_in(merged->star_registry, key), kBaseStars + i);
    EXPECT_EQ(merged->defaults.placement.at(key), label);
    EXPECT_EQ(merged->placement_variants.at(make_variant_key(key, label)).star, kBaseStars + i);
    EXPECT_EQ(merged->brightness_variants.at(make_variant_key(key, label))[0], i % 7);
  }
}

TEST_F(ModuleMergeTest, LateModuleWithACatalogOptionIsTheOneRefused) {
  // Every catalog option name, whichever map files it, after 1,999 modules
  // that merge; and the first of two such labels in list order.
  struct Case {
    std::vector<std::string> late;
    std::string refused;
  };
  // With "fresh", "classic", "dim", the merge accepts fresh, stops at classic and never reaches
  // dim.
  const std::vector<Case> cases = {
      {{"zhongzhou"}, "zhongzhou"}, {{"dim"}, "dim"}, {{"alt"}, "alt"}, {{"classic"}, "classic"},
      {{"fresh", "classic", "dim"}, "classic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    std::vector<Module> modules = one_star_modules(1999);
    // Late modules add a star each, so the refusal comes from the label check and not from an
    // empty module.
    for (const std::string& label : c.late) modules.push_back({label, "[" + star("late_" + label, at_life(1)) + "]"});
    EXPECT_EQ(merge_error(modules),
              c.refused + ": option: the catalog or another module already defines option '" + c.refused + "'");
  }
}

TEST_F(ModuleMergeTest, PassingReferencesAndPatches) {
  // Each of these merges with the default selection.
  const std::vector<std::vector<Module>> cases = {
      {{"m", "", "", R"({"jia": {"lu": 3, "ji": "ziwei"}})"}},
      {{"m1", "[" + star("x", at_life(1)) + "]"}, {"m2", "", "", R"({"yi": {"ke": "x"}})"}},
      {{"m1", "[" + star("x", at_life(1)) + "]"}, {"m2", "", "", "", "", R"({"shen_zhu": )" + master_side("\"x\"") + "}"}}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(merge_error(cases[i]), "merged");
  }
}

TEST_F(ModuleMergeTest, StarKeysWithALineFeedAreRefusedByTheRegistry) {
  // "ziwei\nx" with a brightness row filed that row under "ziwei\nx\nm",
  // which the brightness option "x\nm" of ziwei then found.
  const std::string twelve = "[6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6]";
  ZiweiSelection other_stars_row;
  other_stars_row.brightness["ziwei"] = "x\nm";
  struct Case {
    const char* name;
    Module module;
    ZiweiSelection selection;
  };
  const std::vector<Case> cases = {
      {"natal star with its own brightness row, selected through ziwei",
       {"m", "[" + star("ziwei\\nx", at_life(1)) + "]", R"({"ziwei\nx": )" + twelve + "}"}, other_stars_row},
      {"natal star, default selection", {"m", "[" + star("ziwei\\nx", at_life(1)) + "]"}, {}},
      {"flow star", {"m", "", "", "", "[" + star("liu_x\\n", constant(3)) + "]"}, {}},
      {"after a sound star of the same module",
       {"m", "[" + star("a_x", at_life(1)) + ", " + star("\\nb_x", at_life(2)) + "]"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The module itself loads: its keys are kept as written.
    const ZiweiRuleset ruleset = ruleset_of({c.module});
    const Snapshot snapshot = base();
    // The registry's std::invalid_argument passes through the merge unchanged, not wrapped in
    // RuleLoadError.
    EXPECT_EQ(testing::thrown_text<std::invalid_argument>(
                  [&] { merge_rule_modules(snapshot, ruleset, c.selection); }),
              "star key must not contain a line feed");
    // Even when a sound star of the same module was added first, the base keeps its 17 stars,
    // because additions only touch the copy.
    EXPECT_EQ(snapshot->star_registry.size(), kBaseStars);
  }
}

TEST_F(ModuleMergeTest, NewStarsJoinTheRegistryUnderTheLabel) {
  const Snapshot catalog = base();
  const std::string brightness = R"({"tianxi_x": [6, 6, 6, 6, 5, 5, 5, 5, 4, 4, 4, 4]})";
  const ZiweiRuleset ruleset = ruleset_of(
      {{"user", "[" + star("tianxi_x", at_life(2), R"(, "category": "lucky")") + ", " + star("hongluan_x", constant(14)) + "]",
        brightness, "", "[" + star("liu_x", at_life(1)) + "]"}});
  // Declaration gives ids 17 tianxi_x, 18 hongluan_x and 19 liu_x, with the flow star added after
  // the natal stars.
  const Snapshot merged = merge_rule_modules(catalog, ruleset, {});

  ASSERT_NE(merged, catalog);
  EXPECT_EQ(merged->generation, catalog->generation);
  EXPECT_EQ(merged->profile_path, catalog->profile_path);
  const StarRegistry& registry = merged->star_registry;
  ASSERT_EQ(registry.size(), kBaseStars + 3);
  EXPECT_EQ(registry.entry_at(17).key, "tianxi_x");
  EXPECT_EQ(registry.entry_at(17).category, kCategoryLucky);
  EXPECT_EQ(registry.entry_at(18).key, "hongluan_x");
  EXPECT_EQ(registry.entry_at(18).category, kCategoryOther);  // natal default
  EXPECT_EQ(registry.entry_at(19).key, "liu_x");
  EXPECT_FALSE(registry.entry_at(19).is_natal);
  EXPECT_EQ(registry.entry_at(19).category, kCategoryCycle);  // flow default
  // Only the two natal stars raise the natal count.
  EXPECT_EQ(merged->natal_star_count, catalog->natal_star_count + 2);
  EXPECT_EQ(merged->module_star_keys, (std::set<std::string>{"hongluan_x", "liu_x", "tianxi_x"}));
  EXPECT_EQ(merged->defaults.placement.at("liu_x"), "user");
  EXPECT_EQ(merged->defaults.brightness.at("tianxi_x"), "user");
  // A module without transformation patches leaves the transformation defaults as they were.
  EXPECT_EQ(merged->defaults.sihua, catalog->defaults.sihua);
  EXPECT_EQ(merged->placement_variants.at(make_variant_key("hongluan_x", "user")).star, 18);
  EXPECT_EQ(merged->placement_variants.at(make_variant_key("liu_x", "user")).star, 19);

  // The base is untouched.
  EXPECT_EQ(catalog->star_registry.size(), kBaseStars);
  EXPECT_TRUE(catalog->module_star_keys.empty());
  EXPECT_EQ(catalog->placement_variants.count(make_variant_key("tianxi_x", "user")), 0u);
  EXPECT_EQ(catalog->defaults.placement.count("tianxi_x"), 0u);

  // Charts place the new stars by their rules; a caller's catch-all default
  // does not reach module stars.
  ZiweiSelection selection;
  // placement_default and brightness_default set to "option1" would cover every star, yet module
  // stars still resolve to their own label, as the next check shows.
  selection.placement_default = "option1";
  selection.brightness_default = "option1";
  ZiweiCompiledTables tables;
  ZiweiSelection effective;
  compile_selection(merged, selection, tables, effective);
  EXPECT_EQ(effective.placement.at("tianxi_x"), "user");
  const NatalChart chart = chart_with(tables);
  const std::vector<std::uint8_t> positions = positions_of(chart);
  ASSERT_EQ(positions.size(), kBaseStars + 3);
  // chen + 2 gives branch 6, using the test chart's life palace.
  EXPECT_EQ(positions[17], 6);  // life palace chen + 2
  // 14 wraps to branch 2.
  EXPECT_EQ(positions[18], 2);  // constant 14
  EXPECT_EQ(positions[kZiwei], 3);
  EXPECT_EQ(positions[kLucun], 5);
  // A flow star has no natal position.
  EXPECT_EQ(positions[19], kNoPosition);

  // The row given, and no brightness at all for a star without one.
  std::int8_t level = 0;
  // The given row holds 4 on branch 8.
  ASSERT_EQ(brightness_at(tables, 17, 8, &level), 0);
  EXPECT_EQ(level, 4);
  // hongluan_x and liu_x got the kNoBrightness filler row from the merge.
  for (std::uint8_t branch = 0; branch < 12; ++branch) {
    ASSERT_EQ(brightness_at(tables, 18, branch, &level), 0);
    EXPECT_EQ(level, kNoBrightness) << int(branch);
    ASSERT_EQ(brightness_at(tables, 19, branch, &level), 0);
    EXPECT_EQ(level, kNoBrightness) << int(branch);
  }
}

TEST_F(ModuleMergeTest, FlowStarBrightnessFromItsDeclaration) {
  // The declaration's brightness array becomes the row filed under the label.
  const Snapshot merged = merge(
      {{"user", "", "", "", "[" + star("liu_x", at_life(1), R"(, "brightness": [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2])") + "]"}});
  EXPECT_EQ(merged->brightness_variants.at(make_variant_key("liu_x", "user")),
            (BrightnessRow{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2}));
}

TEST_F(ModuleMergeTest, ModulesReplaceRulesOfCatalogStarsOnlyWhenSelected) {
  // A new placement for lucun and brightness for ziwei under the label; the
  // catalog's defaults for both stay.
  const Snapshot merged = merge({{"user", "[" + star("lucun", constant(9)) + "]",
                                  R"({"ziwei": [2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2]})"}});
  // Rules for catalog stars add no stars and leave the catalog's defaults untouched.
  EXPECT_EQ(merged->star_registry.size(), kBaseStars);
  EXPECT_TRUE(merged->module_star_keys.empty());
  EXPECT_EQ(merged->defaults.placement.at("lucun"), "option1");
  EXPECT_EQ(merged->placement_variants.at(make_variant_key("lucun", "user")).star, kLucun);

  ZiweiCompiledTables tables;
  ZiweiSelection effective;
  compile_selection(merged, {}, tables, effective);
  // With the default selection lucun keeps branch 5 and ziwei's brightness on branch 3 stays 3;
  // naming the label switches to 9 and 2.
  EXPECT_EQ(positions_of(chart_with(tables))[kLucun], 5);
  std::int8_t level = 0;
  ASSERT_EQ(brightness_at(tables, kZiwei, 3, &level), 0);
  EXPECT_EQ(level, 3);

  ZiweiSelection selection;
  selection.placement["lucun"] = "user";
  selection.brightness["ziwei"] = "user";
  compile_selection(merged, selection, tables, effective);
  EXPECT_EQ(positions_of(chart_with(tables))[kLucun], 9);
  ASSERT_EQ(brightness_at(tables, kZiwei, 3, &level), 0);
  EXPECT_EQ(level, 2);
}

TEST_F(ModuleMergeTest, TransformationPatchKeepsTheUnpatchedSlots) {
  // The chart's year is bing; only lu is patched, by the key of a new star.
  const Snapshot merged =
      merge({{"user", "[" + star("xing", at_life(5)) + "]", "", R"({"bing": {"lu": "xing"}, "ding": {"ke": 1}})"}});
  // Slot order is lu, quan, ke, ji. bing's lu becomes the new star 17, and ding's ke becomes id 1
  // (tianfu); the other slots come from option1.
  EXPECT_EQ(merged->sihua_variants.at(make_variant_key("bing", "user")), (SihuaStars{17, kZiwei, kTianfu, kQingyang}));
  EXPECT_EQ(merged->sihua_variants.at(make_variant_key("ding", "user")), (SihuaStars{kLucun, kZiwei, kTianfu, kQingyang}));
  EXPECT_EQ(merged->sihua_variants.count(make_variant_key("jia", "user")), 0u);

  ZiweiSelection selection;
  selection.sihua["bing"] = "user";
  ZiweiCompiledTables tables;
  ZiweiSelection effective;
  compile_selection(merged, selection, tables, effective);
  const NatalChart chart = chart_with(tables);
  EXPECT_EQ(chart.year_sihua, (SihuaStars{17, kZiwei, kTianfu, kQingyang}));
  // Year transformation marks follow the selected row: lu now marks star 17 and no longer lucun.
  EXPECT_TRUE(chart.has_transform(kMarkYear + kSihuaLu, 17));
  EXPECT_FALSE(chart.has_transform(kMarkYear + kSihuaLu, kLucun));

  // Without the selection the catalog's transformations stay.
  compile_selection(merged, {}, tables, effective);
  EXPECT_EQ(chart_with(tables).year_sihua, (SihuaStars{kLucun, kZiwei, kTianfu, kQingyang}));
}

TEST_F(ModuleMergeTest, MasterPatches) {
  ZiweiSelection selection;
  selection.masters = "user";

  // One side over the catalog's default table: the other side stays.
  {
    // The life side names id 3 (qingyang) with a solar-year boundary; the body side and its source
    // come from the catalog default.
    const Snapshot merged = merge({{"user", "", "", "", "", R"({"ming_zhu": )" + master_side("3", R"("boundary": "solar", )") + "}"}});
    const MasterTable& table = merged->master_variants.at("user");
    EXPECT_EQ(table.has_masters, 1);
    EXPECT_EQ(table.life_source, kMasterBySolarYearBranch);
    EXPECT_EQ(table.body_source, kMasterByBoundaryYearBranch);
    for (int b = 0; b < 12; ++b) {
      EXPECT_EQ(table.life[b], kQingyang);
      EXPECT_EQ(table.body[b], kTianfu);
    }
    // A master patch never changes which master option is the default.
    EXPECT_EQ(merged->defaults.masters, "option1");
  }

  // Both sides against a catalog without master rules: used only when the
  // selection names the label.
  const Snapshot merged = merge({{"user", "", "", "", "",
                                  R"({"ming_zhu": )" + master_side("\"lucun\"", R"("boundary": "lunar", )") +
                                      R"(, "shen_zhu": )" + master_side("\"qingyang\"") + "}"}},
                                {}, false);
  const MasterTable& table = merged->master_variants.at("user");
  EXPECT_EQ(table.has_masters, 1);
  EXPECT_EQ(table.life_source, kMasterByLunarYearBranch);
  EXPECT_EQ(table.body_source, kMasterByBoundaryYearBranch);
  // A catalog without master rules names no default master option.
  EXPECT_TRUE(merged->defaults.masters.empty());

  ZiweiCompiledTables tables;
  ZiweiSelection effective;
  compile_selection(merged, {}, tables, effective);
  // With no default and no selection, the compiled tables carry no masters and the chart has no
  // life master.
  EXPECT_EQ(tables.masters.has_masters, 0);
  EXPECT_EQ(chart_with(tables).life_master, kNoStar);

  compile_selection(merged, selection, tables, effective);
  EXPECT_EQ(effective.masters, "user");
  const NatalChart chart = chart_with(tables);
  EXPECT_EQ(chart.life_master, kLucun);
  EXPECT_EQ(chart.body_master, kQingyang);
}

// Patches start from the catalog's default options, whatever their names.
TEST_F(ModuleMergeTest, PatchesStartFromTheCatalogDefaults) {
  // Rewritten before base() loads the profile, so this test's catalog names "classic" for masters
  // and "alt" for jia.
  folder_.write("main.toml", testing::small_profile_files().at("main.toml") +
                                 "[defaults]\nmasters = \"classic\"\n[sihua]\njia = \"alt\"\n");
  const Snapshot merged = merge({{"user", "", "", R"({"jia": {"lu": "ziwei"}, "yi": {"lu": "qingyang"}})", "",
                                  R"({"ming_zhu": )" + master_side("2") + "}"}});
  // jia starts from "alt", so only lu becomes ziwei. yi has no named default and starts from
  // option1.
  EXPECT_EQ(merged->sihua_variants.at(make_variant_key("jia", "user")), (SihuaStars{kZiwei, kLucun, kZiwei, kTianfu}));
  EXPECT_EQ(merged->sihua_variants.at(make_variant_key("yi", "user")),
            (SihuaStars{kQingyang, kZiwei, kTianfu, kQingyang}));
  const MasterTable& table = merged->master_variants.at("user");
  for (int b = 0; b < 12; ++b) {
    // Life id 2 is lucun; the body side is kept from "classic".
    EXPECT_EQ(table.life[b], kLucun);
    EXPECT_EQ(table.body[b], kZiwei);  // the body side of "classic"
  }
}

TEST_F(ModuleMergeTest, SecondDeclarationOfAModuleStarAddsNoEntry) {
  const Snapshot merged = merge({{"first", "[" + star("x", at_life(1), R"(, "category": "lucky")") + "]"},
                                 {"second", "[" + star("x", constant(11)) + "]"}});
  ASSERT_EQ(merged->star_registry.size(), kBaseStars + 1);
  // The star is registered once; the second declaration adds no natal star.
  EXPECT_EQ(merged->natal_star_count, 17u);
  EXPECT_EQ(merged->module_star_keys.size(), 1u);
  EXPECT_EQ(merged->defaults.placement.at("x"), "first");
  EXPECT_EQ(merged->defaults.brightness.at("x"), "first");
  // The second module's table is filed under its own label; it gets no
  // brightness row since the star is not new to it.
  EXPECT_EQ(merged->placement_variants.count(make_variant_key("x", "second")), 1u);
  EXPECT_EQ(merged->brightness_variants.count(make_variant_key("x", "second")), 0u);

  ZiweiCompiledTables tables;
  ZiweiSelection effective;
  compile_selection(merged, {}, tables, effective);
  // The default is the first module's rule: at_life(1) puts x on branch 5. Selecting "second" uses
  // its constant 11.
  EXPECT_EQ(positions_of(chart_with(tables))[17], 5);
  ZiweiSelection selection;
  selection.placement["x"] = "second";
  compile_selection(merged, selection, tables, effective);
  EXPECT_EQ(positions_of(chart_with(tables))[17], 11);
}

TEST_F(ModuleMergeTest, ContextsWithModules) {
  ZiweiDataCatalog catalog(profile());
  const auto catalog_snapshot = catalog.snapshot();
  const ZiweiRuleset ruleset = ruleset_of({{"user", "[" + star("x", at_life(1)) + "]"}});

  const ZiweiContext context = catalog.create_context({}, ruleset);
  ASSERT_TRUE(context.valid());
  EXPECT_NE(context.snapshot(), catalog_snapshot);
  EXPECT_EQ(context.generation(), catalog.generation());
  EXPECT_EQ(context.star_registry().size(), kBaseStars + 1);
  // The context exposes the registry of its own snapshot, not a copy.
  EXPECT_EQ(&context.star_registry(), &context.snapshot()->star_registry);
  EXPECT_EQ(context.selection().placement.at("x"), "user");
  EXPECT_EQ(positions_of(chart_with(context.compiled_tables()))[17], 5);
  // The catalog keeps its snapshot as it was.
  EXPECT_EQ(catalog.snapshot(), catalog_snapshot);
  EXPECT_EQ(catalog_snapshot->star_registry.size(), kBaseStars);

  // A refused merge builds nothing and changes nothing.
  ZiweiSelection bad;
  bad.sihua_default = "user";
  EXPECT_THROW(catalog.create_context(bad, ruleset), RuleLoadError);
  EXPECT_EQ(catalog.snapshot(), catalog_snapshot);
  // One reference is the catalog's, one is this local; the refused context kept none.
  EXPECT_EQ(catalog_snapshot.use_count(), 2);

  // After a reload the context keeps its merged snapshot and generation.
  const std::uint64_t generation = context.generation();
  // A reload produces a new generation for new contexts only; existing contexts keep theirs.
  catalog.reload();
  EXPECT_GT(catalog.generation(), generation);
  EXPECT_EQ(context.generation(), generation);
  EXPECT_EQ(catalog.create_context({}, ruleset).generation(), catalog.generation());
}

TEST(ModuleMergeTraditional, ModuleStarOnTheTraditionalProfile) {
  ZiweiDataCatalog catalog(testing::traditional_profile_path());
  const ZiweiRuleset ruleset =
      ruleset_of({{"user", "[" + star("wenxing", at_life(6), R"(, "category": "minor")") + "]", "",
                   R"({"bing": {"ke": "wenxing"}})"}});
  ZiweiSelection selection;
  selection.sihua["bing"] = "user";
  const ZiweiContext plain = catalog.create_context();
  const ZiweiContext context = catalog.create_context(selection, ruleset);
  ASSERT_TRUE(context.valid());
  const StarRegistry& registry = context.star_registry();
  // The traditional profile has 149 stars, so the module star gets id 149.
  ASSERT_EQ(registry.size(), 150u);
  const StarId wenxing = id_in(registry, "wenxing");
  EXPECT_EQ(wenxing, 149);

  const NatalChart chart = chart_with(context.compiled_tables());
  const NatalChart reference = chart_with(plain.compiled_tables());
  const std::vector<std::uint8_t> positions = positions_of(chart);
  const std::vector<std::uint8_t> reference_positions = positions_of(reference);
  // at_life(6) from chen (branch 4) lands on branch 10.
  EXPECT_EQ(positions[wenxing], 10);  // opposite the life palace chen
  // Every catalog star stands where it stands without the module.
  EXPECT_EQ(std::vector<std::uint8_t>(positions.begin(), positions.begin() + 149), reference_positions);
  EXPECT_EQ(chart.year_sihua[kSihuaKe], wenxing);
  // Only ke is patched for bing, so lu and ji match the plain chart.
  EXPECT_EQ(chart.year_sihua[kSihuaLu], reference.year_sihua[kSihuaLu]);
  EXPECT_EQ(chart.year_sihua[kSihuaJi], reference.year_sihua[kSihuaJi]);
}

TEST(ResolveStarRef, ByIdAndByKey) {
  StarRegistry registry;
  registry.add_star("ziwei", kCategoryMajor, true);
  registry.add_star("tianfu", kCategoryMajor, true);
  // Base count 2 below marks "added" as a module star: its id is refused but its key resolves.
  registry.add_star("added", kCategoryOther, true);  // a module star: base count 2
  struct Case {
    StarRef ref;
    int id;               // -1: refused
    const char* message;  // after "m: sihua.jia: "
  };
  const Case cases[] = {
      {{true, 0, ""}, 0, ""},
      {{true, 1, ""}, 1, ""},
      {{true, 2, ""}, -1, "numeric references to user-added stars are unstable; use the star key instead"},
      {{true, 3, ""}, -1, "unknown numeric star id"},
      {{true, 65534, ""}, -1, "unknown numeric star id"},
      {{false, kNoStar, "added"}, 2, ""},
      {{false, kNoStar, "tianfu"}, 1, ""},
      {{false, kNoStar, "Tianfu"}, -1, "unknown star key 'Tianfu'"},
      {{false, kNoStar, ""}, -1, "unknown star key ''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref.by_id ? std::to_string(c.ref.id) : c.ref.key);
    if (c.id >= 0) {
      EXPECT_EQ(resolve_star_ref(c.ref, registry, 2, "m", "sihua.jia"), c.id);
      continue;
    }
    try {
      resolve_star_ref(c.ref, registry, 2, "m", "sihua.jia");
      ADD_FAILURE() << "resolved";
    } catch (const RuleLoadError& error) {
      EXPECT_EQ(std::string(error.what()), std::string("m: sihua.jia: ") + c.message);
    }
  }
}

TEST(AddModuleVariants, NeverReplaceAnEntry) {
  std::unordered_map<std::string, PlacementTable> placements;
  PlacementTable table;
  table.star = 4;
  table.positions = {7};
  add_module_placement(placements, "m", "placement", "x", table);
  // The variant key is the star key, a line feed, then the label.
  ASSERT_EQ(placements.count("x\nm"), 1u);
  EXPECT_EQ(placements.at("x\nm").positions, std::vector<std::uint8_t>{7});

  PlacementTable other = table;
  other.positions = {8};
  try {
    add_module_placement(placements, "m", "placement", "x", other);
    ADD_FAILURE() << "replaced";
  } catch (const RuleLoadError& error) {
    EXPECT_STREQ(error.what(), "m: placement.x: option 'm' already exists");
  }
  // The refused second add left the first table's positions in place.
  EXPECT_EQ(placements.at("x\nm").positions, std::vector<std::uint8_t>{7});

  std::unordered_map<std::string, BrightnessRow> rows;
  const BrightnessRow row{1, 2, 3, 4, 5, 6, 0, -1, 1, 2, 3, 4};
  add_module_brightness(rows, "m", "brightness", "x", row);
  try {
    // A zero row is still refused; only the (star, label) key decides.
    add_module_brightness(rows, "m", "brightness", "x", BrightnessRow{});
    ADD_FAILURE() << "replaced";
  } catch (const RuleLoadError& error) {
    EXPECT_STREQ(error.what(), "m: brightness.x: option 'm' already exists");
  }
  EXPECT_EQ(rows.at("x\nm"), row);
}

}  // namespace
}  // namespace quaven::ziwei
