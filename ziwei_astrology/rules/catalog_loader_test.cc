/*
 * Tests of load_catalog_snapshot that write a small catalog of TOML strings into a temporary
 * folder, load it and check the snapshot, the compiled default tables and a natal chart built from
 * them. base_files builds the valid catalog from the list, rotation and placement helpers, and
 * each test overrides some files by name through write or its own folder before loading. A table
 * of bad files pins the exact message of each loader failure, and further tests cover generation
 * numbering, path and library errors, and a manifest serving as its own rule file.
 */
#include "ziwei_astrology/rules/catalog_loader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ziwei_astrology/engine/anchors.h"
#include "ziwei_astrology/engine/natal_chart.h"
#include "ziwei_astrology/engine/testing/fixtures.h"
#include "ziwei_astrology/rules/catalog_snapshot.h"
#include "ziwei_astrology/rules/life_stage.h"
#include "ziwei_astrology/rules/rule_errors.h"
#include "ziwei_astrology/rules/selection.h"
#include "ziwei_astrology/rules/test_files.h"

namespace quaven::ziwei {
namespace {

using Snapshot = std::shared_ptr<const detail::ZiweiCatalogSnapshot>;

// Every valid file starts with this header; OneFileMayServeEveryRuleRole strips it by its length
// to join file bodies.
const std::string V1 = "format_version = 1\n";

// Formats integers as a TOML array, e.g. {1, 12} gives "[1, 12]" and {} gives "[]".
std::string list(const std::vector<int>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
  return text + "]";
}

// Cell i holds (i + shift) % 12, so rotation(12, 3) gives 3..11, 0, 1, 2, and rotation(120, 3)
// fills a 10 by 12 table whose cell 29 holds 8.
std::vector<int> rotation(int count, int shift) {
  std::vector<int> cells;
  for (int i = 0; i < count; ++i) cells.push_back((i + shift) % 12);
  return cells;
}

// An empty option omits the key, so the loader files the entry under "option1"; inputs and shape
// are passed as TOML text.
std::string placement(const std::string& star, const std::string& option, const std::string& inputs,
                      const std::string& shape, const std::vector<int>& positions) {
  std::string text = "[[placements]]\nstar = \"" + star + "\"\n";
  if (!option.empty()) text += "option = \"" + option + "\"\n";
  return text + "inputs = " + inputs + "\nshape = " + shape + "\npositions = " + list(positions) + "\n";
}

// Places life stage i at the life anchor shifted by i, all under one option, so that option
// defines every one of the twelve stages as the loader requires.
std::string stage_placements(const std::string& option) {
  std::string text;
  for (std::size_t i = 0; i < kLifeStageKeys.size(); ++i)
    text += placement(std::string(kLifeStageKeys[i]), option, "[\"anchor.life\"]", "[12]",
                      rotation(12, static_cast<int>(i)));
  return text;
}

// Ten branch indices, one per year stem in stem order; lucun and liu_lu both use it, and the chart
// test reads entry 5.
const std::vector<int> kLucunByStem = {2, 3, 5, 6, 5, 6, 8, 9, 11, 0};

// A small catalog: four natal stars, the twelve life stages, one flow star.
std::map<std::string, std::string> base_files() {
  std::map<std::string, std::string> files;
  // The manifest names all five rule files and has no [defaults] or selection tables, so every
  // default is "option1".
  files["main.toml"] = V1 +
                       "stars = \"stars.toml\"\n"
                       "placement_rules = \"placements.toml\"\n"
                       "brightness_rules = \"brightness.toml\"\n"
                       "sihua_rules = \"sihua.toml\"\n"
                       "master_rules = \"masters.toml\"\n";
  // Star ids follow this list: ziwei 0, tianfu 1, lucun 2, qingyang 3, the twelve stages 4 to 15,
  // then liu_lu 16 as the only flow star.
  std::string stars = V1 +
                      "natal_stars = [\n"
                      "  { key = \"ziwei\", category = \"major\" },\n"
                      "  { key = \"tianfu\", category = \"major\" },\n"
                      "  { key = \"lucun\", category = \"lucky\" },\n"
                      "  { key = \"qingyang\", category = \"malefic\" },\n";
  for (std::string_view stage : kLifeStageKeys) stars += "  { key = \"" + std::string(stage) + "\", category = \"cycle\" },\n";
  stars += "]\nflow_stars = [ { key = \"liu_lu\", category = \"other\" } ]\n";
  files["stars.toml"] = stars;
  // Eighteen entries: ziwei without an option, lucun under option1 and zhongzhou, qingyang on a
  // two-axis solar table of 120 cells, the twelve stages and liu_lu.
  files["placements.toml"] =
      V1 + placement("ziwei", "", "[\"anchor.ziwei\"]", "[12]", rotation(12, 0)) +
      placement("tianfu", "option1", "[\"anchor.tianfu\"]", "[12]", rotation(12, 0)) +
      placement("lucun", "option1", "[\"lunar.year_stem\"]", "[10]", kLucunByStem) +
      placement("lucun", "zhongzhou", "[\"lunar.year_stem\"]", "[10]", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}) +
      placement("qingyang", "option1", "[\"solar.year_stem\", \"solar.year_branch\"]", "[10, 12]", rotation(120, 3)) +
      stage_placements("option1") +
      placement("liu_lu", "option1", "[\"lunar.year_stem\"]", "[10]", kLucunByStem);
  // Five stars share one row without an option, whose index 7 is -1; the twelve stages name
  // option1 explicitly and are -1 throughout, making 17 rows.
  std::string brightness = V1 + "brightness = [\n";
  for (const char* star : {"ziwei", "tianfu", "lucun", "qingyang", "liu_lu"})
    brightness += "  { star = \"" + std::string(star) + "\", values = [0, 1, 2, 3, 4, 5, 6, -1, 0, 1, 2, 3] },\n";
  for (std::string_view stage : kLifeStageKeys)
    brightness += "  { star = \"" + std::string(stage) + "\", option = \"option1\", values = " +
                  list(std::vector<int>(12, -1)) + " },\n";
  files["brightness.toml"] = brightness + "]\n";
  // All ten stems give the same four stars, so every stem's transformations resolve to ids {2, 0,
  // 1, 3}.
  std::string sihua = V1;
  for (const char* stem : {"jia", "yi", "bing", "ding", "wu", "ji", "geng", "xin", "ren", "gui"})
    sihua += "[[sihua]]\nstem = \"" + std::string(stem) +
             "\"\nlu = \"lucun\"\nquan = \"ziwei\"\nke = \"tianfu\"\nji = \"qingyang\"\n";
  files["sihua.toml"] = sihua;
  // One master entry without an option, life all ziwei and body all tianfu, so any branch gives
  // life master 0 and body master 1.
  std::string twelve_ziwei = "[", twelve_tianfu = "[";
  for (int i = 0; i < 12; ++i) {
    twelve_ziwei += std::string(i ? ", " : "") + "\"ziwei\"";
    twelve_tianfu += std::string(i ? ", " : "") + "\"tianfu\"";
  }
  files["masters.toml"] = V1 + "[[masters]]\nlife = " + twelve_ziwei + "]\nbody = " + twelve_tianfu + "]\n";
  return files;
}

// The search resumes after the inserted text, so replacing "\n" with "\r\n" never finds its own
// output again.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class CatalogLoaderTest : public ::testing::Test {
 protected:
  // Writes the base files with `changes` applied (an empty content removes
  // the file) and returns the manifest path.
  std::string write(const std::map<std::string, std::string>& changes = {}) {
    std::map<std::string, std::string> files = base_files();
    // Changes replace base files by name before anything is written; every call returns the same
    // manifest path within one test.
    for (const auto& change : changes) files[change.first] = change.second;
    for (const auto& file : files)
      if (!file.second.empty()) folder_.write(file.first, file.second);
    return dir() + "/main.toml";
  }
  const std::string& dir() const { return folder_.path(); }

  // The loader's message, or "loaded".
  std::string load_error(const std::string& profile) {
    // Only RuleLoadError is caught, which covers the not-found errors the bad-file table expects;
    // any other exception escapes and fails the test.
    try {
      load_catalog_snapshot(profile);
    } catch (const RuleLoadError& error) {
      return error.what();
    }
    return "loaded";
  }

  testing::TempFolder folder_;
};

TEST_F(CatalogLoaderTest, ProfileLoadsIntoACheckedSnapshot) {
  const std::string profile = write();
  const Snapshot snapshot = load_catalog_snapshot(profile);
  EXPECT_EQ(snapshot->profile_path, profile);
  EXPECT_GE(snapshot->generation, 1u);
  const StarRegistry& registry = snapshot->star_registry;
  // The 16 natal entries (four named stars and twelve stages) plus liu_lu.
  ASSERT_EQ(registry.size(), 17u);
  EXPECT_EQ(snapshot->natal_star_count, 16u);
  EXPECT_EQ(registry.entry_at(0).key, "ziwei");
  EXPECT_EQ(registry.entry_at(3).category, kCategoryBad);  // "malefic"
  EXPECT_EQ(registry.entry_at(4).key, "changsheng");
  EXPECT_EQ(registry.entry_at(4).category, kCategoryCycle);
  EXPECT_EQ(registry.entry_at(16).key, "liu_lu");
  EXPECT_FALSE(registry.entry_at(16).is_natal);
  EXPECT_TRUE(snapshot->module_star_keys.empty());

  // 17 stars with one option each, plus lucun's zhongzhou table.
  EXPECT_EQ(snapshot->placement_variants.size(), 18u);
  const PlacementTable& qingyang = snapshot->placement_variants.at(make_variant_key("qingyang", "option1"));
  EXPECT_EQ(qingyang.star, 3);
  EXPECT_EQ(qingyang.inputs, (std::vector<RuleInputSource>{input_source::kSolarYearStem, input_source::kSolarYearBranch}));
  // Last axis first: year_branch has stride 1 and year_stem stride 12.
  EXPECT_EQ(qingyang.strides, (std::vector<std::uint64_t>{12, 1}));
  ASSERT_EQ(qingyang.positions.size(), 120u);
  // Stem 2 and branch 5 give cell 29, which rotation(120, 3) filled with (29 + 3) % 12 = 8.
  EXPECT_EQ(qingyang.positions[2 * 12 + 5], (2 * 12 + 5 + 3) % 12);  // cell of stem s, branch b is s * 12 + b
  EXPECT_EQ(snapshot->placement_variants.count(make_variant_key("ziwei", "option1")), 1u);  // no option given
  EXPECT_EQ(snapshot->brightness_variants.at(make_variant_key("ziwei", "option1"))[7], -1);
  // lu, quan, ke, ji name lucun, ziwei, tianfu, qingyang, which are ids 2, 0, 1, 3.
  EXPECT_EQ(snapshot->sihua_variants.at(make_variant_key("gui", "option1")), (SihuaStars{2, 0, 1, 3}));
  const MasterTable& masters = snapshot->master_variants.at("option1");
  EXPECT_EQ(masters.has_masters, 1);
  EXPECT_EQ(masters.life_source, kMasterByLifeBranch);
  EXPECT_EQ(masters.body_source, kMasterByBoundaryYearBranch);
  // Every body key is tianfu, id 1.
  EXPECT_EQ(masters.body[5], 1);

  const ZiweiSelection& defaults = snapshot->defaults;
  // Placement and brightness defaults cover all 17 registered stars, the flow star among them.
  EXPECT_EQ(defaults.placement.size(), 17u);  // life stages included
  EXPECT_EQ(defaults.placement.at("changsheng"), "option1");
  EXPECT_EQ(defaults.brightness.size(), 17u);
  // One sihua default per stem.
  EXPECT_EQ(defaults.sihua.size(), 10u);
  EXPECT_EQ(defaults.masters, "option1");
  EXPECT_EQ(defaults.longevity, "option1");
  // Loading fills only the per-key maps; these per-component defaults stay empty.
  EXPECT_TRUE(defaults.placement_default.empty() && defaults.brightness_default.empty() &&
              defaults.sihua_default.empty());

  ZiweiCompiledTables tables;
  ZiweiSelection effective;
  compile_selection(snapshot, ZiweiSelection(), tables, effective);
  EXPECT_TRUE(tables_match_registry(tables, registry));
  EXPECT_EQ(tables.placements.natal.size(), 16u);
  EXPECT_EQ(tables.placements.flow.size(), 1u);
  EXPECT_EQ(effective.longevity, "option1");
  // Five entries, which matches the 17 stars less the twelve life stages, whose placement is
  // chosen through longevity.
  EXPECT_EQ(effective.placement.size(), 5u);
}

// Builds a chart from the compiled defaults and checks each star's branch against the rule that
// placed it.
TEST_F(CatalogLoaderTest, CompiledDefaultsProduceANatalChart) {
  const Snapshot snapshot = load_catalog_snapshot(write());
  ZiweiCompiledTables tables;
  ZiweiSelection effective;
  compile_selection(snapshot, ZiweiSelection(), tables, effective);

  const ChartFacts facts = testing::ji_mao_facts();  // lunar ji mao, first month, day 1, zi hour
  ZiweiAnchors anchors{};
  std::uint8_t body = 0;
  // compute_anchors and create_natal_chart report success as 0.
  ASSERT_EQ(compute_anchors(facts, default_chart_options(), &anchors, &body), 0);
  NatalChart chart;
  ASSERT_EQ(create_natal_chart(facts, anchors, body, default_chart_options(), tables, &chart), 0);
  EXPECT_EQ(chart.fingerprint, tables.fingerprint);

  std::vector<std::uint8_t> positions;
  ASSERT_EQ(star_positions(chart, &positions), 0);
  // One position per registered star, the flow star included.
  ASSERT_EQ(positions.size(), 17u);
  EXPECT_EQ(positions[0], anchors[anchor::kZiwei]);    // ziwei: identity on anchor.ziwei
  EXPECT_EQ(positions[1], anchors[anchor::kTianfu]);   // tianfu: identity on anchor.tianfu
  // The lunar year stem ji is index 5, and kLucunByStem[5] is 6.
  EXPECT_EQ(positions[2], kLucunByStem[5]);            // lucun by the lunar year stem ji
  // Stem 6 and branch 4 give cell 76, and the rotation by 3 yields 79 % 12 = 7.
  EXPECT_EQ(positions[3], (6 * 12 + 4 + 3) % 12);      // qingyang by the solar geng chen cell
  // Stage 0 uses rotation(12, 0), so it sits on the life anchor itself.
  EXPECT_EQ(positions[4], anchors[anchor::kPalaces]);  // changsheng: life branch, no shift
  EXPECT_EQ(positions[16], kNoPosition);               // flow stars stand in no natal palace
  EXPECT_EQ(chart.year_sihua, (SihuaStars{2, 0, 1, 3}));
  // Life keys are all ziwei (id 0) and body keys all tianfu (id 1).
  EXPECT_EQ(chart.life_master, 0);
  EXPECT_EQ(chart.body_master, 1);
}

// A [defaults] entry, a per-star placement choice and a per-stem sihua choice must all pass the
// manifest checks and reach the snapshot's defaults.
TEST_F(CatalogLoaderTest, ManifestSelectionsAndDefaultsBecomeTheCatalogDefaults) {
  const std::string profile = write({{"main.toml", base_files()["main.toml"] +
                                                       "[defaults]\nbrightness = \"option1\"\n"
                                                       "[placement]\nlucun = \"zhongzhou\"\n"
                                                       "[sihua]\njia = \"option1\"\n"}});
  const Snapshot snapshot = load_catalog_snapshot(profile);
  EXPECT_EQ(snapshot->defaults.placement.at("lucun"), "zhongzhou");
  EXPECT_EQ(snapshot->defaults.placement.at("ziwei"), "option1");
  ZiweiCompiledTables tables;
  ZiweiSelection effective;
  compile_selection(snapshot, ZiweiSelection(), tables, effective);
  // natal[2] is lucun, now on the zhongzhou table of ten cells all 1.
  EXPECT_EQ(tables.placements.natal[2].positions, std::vector<std::uint8_t>(10, 1));
}

TEST_F(CatalogLoaderTest, WithoutMasterRulesTheCatalogHasNoMasters) {
  // The manifest drops master_rules and masters.toml is left unwritten, so the catalog has no
  // master variants, an empty masters default and compiled tables without masters.
  std::string manifest = replace_all(base_files()["main.toml"], "master_rules = \"masters.toml\"\n", "");
  const Snapshot snapshot = load_catalog_snapshot(write({{"main.toml", manifest}, {"masters.toml", ""}}));
  EXPECT_TRUE(snapshot->master_variants.empty());
  EXPECT_EQ(snapshot->defaults.masters, "");
  ZiweiCompiledTables tables;
  ZiweiSelection effective;
  compile_selection(snapshot, ZiweiSelection(), tables, effective);
  EXPECT_EQ(tables.masters.has_masters, 0);
}

TEST_F(CatalogLoaderTest, OneFileMayServeEveryRuleRole) {
  const auto base = base_files();
  // Strips the header so the bodies can follow the combined manifest's own keys.
  auto body = [&](const std::string& name) { return base.at(name).substr(V1.size()); };
  // The file names itself as every required rule file; with no master_rules it has no masters.
  const std::string all = V1 + "stars = \"all.toml\"\nplacement_rules = \"all.toml\"\n"
                               "brightness_rules = \"all.toml\"\nsihua_rules = \"all.toml\"\n" +
                          body("stars.toml") + body("brightness.toml") + body("placements.toml") + body("sihua.toml");
  folder_.write("all.toml", all);
  const Snapshot snapshot = load_catalog_snapshot(dir() + "/all.toml");
  EXPECT_EQ(snapshot->star_registry.size(), 17u);
  EXPECT_EQ(snapshot->sihua_variants.size(), 10u);
  // Its own brightness and sihua arrays are rules, not selection tables.
  EXPECT_EQ(snapshot->defaults.brightness.at("ziwei"), "option1");
}

// Every file is rewritten with CRLF line ends and must still give the same 17 stars.
TEST_F(CatalogLoaderTest, CrlfLineEndsParseLikeLf) {
  std::map<std::string, std::string> crlf;
  for (const auto& file : base_files()) crlf[file.first] = replace_all(file.second, "\n", "\r\n");
  const Snapshot snapshot = load_catalog_snapshot(write(crlf));
  EXPECT_EQ(snapshot->star_registry.size(), 17u);
}

// After the second load at generation g, three failures before the snapshot exists take no number,
// so the next success is g + 1; a bad category and a failed compile take g + 2 and g + 3, and the
// last success gets g + 4.
TEST_F(CatalogLoaderTest, GenerationNumbersCountLoadsPastTheRequiredFiles) {
  const std::string profile = write();
  const Snapshot first = load_catalog_snapshot(profile);
  const Snapshot second = load_catalog_snapshot(profile);
  EXPECT_EQ(second->generation, first->generation + 1);

  // Failing before the snapshot exists takes no number...
  EXPECT_THROW(load_catalog_snapshot(dir() + "/missing.toml"), RuleFileNotFoundError);
  folder_.write("v2.toml", replace_all(base_files()["main.toml"], "format_version = 1", "format_version = 2"));
  EXPECT_THROW(load_catalog_snapshot(dir() + "/v2.toml"), RuleLoadError);
  // A rule file with version 3: rule versions are checked before the snapshot is made.
  folder_.write("bad_sihua.toml", "format_version = 3\n");
  folder_.write("late.toml", replace_all(base_files()["main.toml"], "\"sihua.toml\"", "\"bad_sihua.toml\""));
  EXPECT_THROW(load_catalog_snapshot(dir() + "/late.toml"), RuleLoadError);
  EXPECT_EQ(load_catalog_snapshot(profile)->generation, second->generation + 1);

  // ...failing after it, a bad category or a failed compile check, takes one.
  folder_.write("cat_stars.toml", replace_all(base_files()["stars.toml"], "\"lucky\"", "\"Lucky\""));
  folder_.write("cat.toml", replace_all(base_files()["main.toml"], "\"stars.toml\"", "\"cat_stars.toml\""));
  EXPECT_THROW(load_catalog_snapshot(dir() + "/cat.toml"), RuleLoadError);
  // "nosuch" passes the manifest checks, which read only keys, and fails in the compile check.
  folder_.write("opt.toml", base_files()["main.toml"] + "[placement]\nziwei = \"nosuch\"\n");
  EXPECT_THROW(load_catalog_snapshot(dir() + "/opt.toml"), RuleLoadError);
  EXPECT_EQ(load_catalog_snapshot(profile)->generation, second->generation + 4);
}

struct BadFile {
  const char* file;     // the file replaced
  std::string content;  // its new content
  std::string message;  // {dir} stands for the folder
};

// One row per message of the loader, in the order the loader reads.
// x.x.x...: one table nested in the next for each dot.
std::string dotted_key(std::size_t dots) {
  // dotted_key(2) gives "x.x.x"; with 200000 dots a table header nests far past the parser's
  // limit.
  std::string key = "x";
  for (std::size_t i = 0; i < dots; ++i) key += ".x";
  return key;
}

std::vector<BadFile> bad_files() {
  const auto base = base_files();
  const std::string manifest = base.at("main.toml");
  // A manifest without master rules, for the masters-default check.
  const std::string no_masters = replace_all(manifest, "master_rules = \"masters.toml\"\n", "");
  // Twelve ziwei keys, one per branch, for master tables.
  const std::string ziwei12 = "[\"ziwei\", \"ziwei\", \"ziwei\", \"ziwei\", \"ziwei\", \"ziwei\", \"ziwei\", "
                              "\"ziwei\", \"ziwei\", \"ziwei\", \"ziwei\", \"ziwei\"]";
  // Fourteen axes alternating two day sources whose radices match the shapes 30 and 33; their
  // product 990^7, about 9.3e20, exceeds 64 bits.
  const std::string fourteen_axes_inputs =
      "[\"lunar.day_index\", \"solar.day_index\", \"lunar.day_index\", \"solar.day_index\", \"lunar.day_index\", "
      "\"solar.day_index\", \"lunar.day_index\", \"solar.day_index\", \"lunar.day_index\", \"solar.day_index\", "
      "\"lunar.day_index\", \"solar.day_index\", \"lunar.day_index\", \"solar.day_index\"]";
  const std::string fourteen_axes_shape = "[30, 33, 30, 33, 30, 33, 30, 33, 30, 33, 30, 33, 30, 33]";
  // Each row replaces one file of an otherwise valid catalog, an empty content leaving it out.
  // Rule-reader errors begin with the rule file; parse, compile-check and library errors begin
  // with the manifest path; not-found errors carry no prefix.
  return {
      // Format versions of every file.
      {"main.toml", replace_all(manifest, "format_version = 1", "format_version = 2"),
       "{dir}/main.toml: format_version: expected format_version 1, actual 2"},
      {"stars.toml", replace_all(base.at("stars.toml"), "format_version = 1", "format_version = -1"),
       "{dir}/stars.toml: format_version: expected format_version 1, actual -1"},
      {"masters.toml", "format_version = 2\nmasters = []\n",
       "{dir}/masters.toml: format_version: expected format_version 1, actual 2"},
      // Stars file.
      {"stars.toml", V1 + "natal_stars = [{ key = \"ziwei\", category = \"Major\" }]\nflow_stars = []\n",
       "{dir}/stars.toml: natal_stars[0].category: unknown category 'Major'"},
      {"stars.toml",
       V1 + "natal_stars = [{ key = \"ziwei\", category = \"major\" }, { key = \"\", category = \"major\" }]\n"
            "flow_stars = []\n",
       "{dir}/stars.toml: natal_stars[1].key: star key must not be empty"},
      // A line feed, escaped or raw in a multi-line string, would end the
      // star key early in a variant key.
      {"stars.toml",
       V1 + "natal_stars = [{ key = \"ziwei\", category = \"major\" }, { key = \"ziwei\\nx\", category = \"minor\" }]\n"
            "flow_stars = []\n",
       "{dir}/stars.toml: natal_stars[1].key: star key must not contain a line feed"},
      {"stars.toml",
       V1 + "natal_stars = [{ key = \"ziwei\", category = \"major\" }]\n"
            "[[flow_stars]]\nkey = \"\"\"\nliu\nlu\"\"\"\ncategory = \"other\"\n",
       "{dir}/stars.toml: flow_stars[0].key: star key must not contain a line feed"},
      {"stars.toml",
       V1 + "natal_stars = [{ key = \"ziwei\", category = \"major\" }]\n"
            "flow_stars = [{ key = \"ziwei\", category = \"other\" }]\n",
       "{dir}/stars.toml: flow_stars[0].key: duplicate star key: ziwei"},
      // Placements file.
      {"placements.toml", V1 + placement("nosuch", "", "[\"anchor.ziwei\"]", "[12]", rotation(12, 0)),
       "{dir}/placements.toml: placements[0].star: unknown star key 'nosuch'"},
      {"placements.toml", V1 + placement("ziwei", "", "[]", "[]", {0}),
       "{dir}/placements.toml: placements[0]: inputs/shape must have the same non-zero dimensions"},
      {"placements.toml",
       V1 + placement("ziwei", "", "[\"solar.year_stem\", \"solar.year_branch\"]", "[10, 12, 1]", {0}),
       "{dir}/placements.toml: placements[0]: inputs/shape must have the same non-zero dimensions"},
      {"placements.toml",
       V1 + placement("ziwei", "", "[\"solar.year_stem\", \"Solar.year_branch\"]", "[10, 12]", {0}),
       "{dir}/placements.toml: placements[0].inputs[1]: unknown input source 'Solar.year_branch'"},
      {"placements.toml",
       V1 + placement("ziwei", "", "[\"solar.year_stem\", \"solar.year_branch\"]", "[12, 12]", {0}),
       "{dir}/placements.toml: placements[0].shape: shape entry 0 expected 10, actual 12"},
      {"placements.toml",
       V1 + placement("ziwei", "", "[\"solar.year_stem\", \"solar.year_branch\"]", "[10, 10]", {0}),
       "{dir}/placements.toml: placements[0].shape: shape entry 1 expected 12, actual 10"},
      {"placements.toml", V1 + placement("ziwei", "", "[\"nosuch\", \"solar.year_branch\"]", "[12, 10]", {0}),
       "{dir}/placements.toml: placements[0].shape: shape entry 1 expected 12, actual 10"},
      {"placements.toml", V1 + placement("ziwei", "", "[\"birth.gender\"]", "[-2]", {0, 0}),
       "{dir}/placements.toml: placements[0].shape: shape entry 0 expected 2, actual -2"},
      {"placements.toml", V1 + placement("ziwei", "", fourteen_axes_inputs, fourteen_axes_shape, {}),
       "{dir}/placements.toml: placements[0]: flattened table size overflows size_t"},
      {"placements.toml", V1 + placement("ziwei", "", "[\"anchor.bureau\"]", "[5]", {0, 1, 2, 3}),
       "{dir}/placements.toml: placements[0].positions: expected 5 positions, actual 4"},
      {"placements.toml", V1 + placement("ziwei", "", "[\"anchor.bureau\"]", "[5]", {0, 1, 2, 12, 4}),
       "{dir}/placements.toml: placements[0].positions: entry 3 expected branch index 0..11, actual 12"},
      {"placements.toml", V1 + placement("ziwei", "", "[\"anchor.bureau\"]", "[5]", {-1, 1, 2, 3, 4}),
       "{dir}/placements.toml: placements[0].positions: entry 0 expected branch index 0..11, actual -1"},
      {"placements.toml",
       V1 + placement("ziwei", "", "[\"anchor.bureau\"]", "[5]", {0, 1, 2, 3, 4}) +
           placement("ziwei", "option1", "[\"anchor.bureau\"]", "[5]", {0, 1, 2, 3, 4}),
       "{dir}/placements.toml: placements[1]: duplicate star/option entry 'ziwei/option1'"},
      {"placements.toml",
       base.at("placements.toml") +
           placement("changsheng", "option2", "[\"anchor.life\"]", "[12]", rotation(12, 0)),
       "{dir}/placements.toml: placements: option 'option2' must define every one of the 12 life stages"},
      // Brightness file.
      {"brightness.toml", V1 + "brightness = [{ star = \"nosuch\", values = [9] }]\n",
       "{dir}/brightness.toml: brightness[0].star: unknown star key 'nosuch'"},
      {"brightness.toml", V1 + "brightness = [{ star = \"ziwei\", values = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0] }]\n",
       "{dir}/brightness.toml: brightness[0]: expected 12 entries, actual 11"},
      {"brightness.toml", V1 + "brightness = [{ star = \"ziwei\", values = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7] }]\n",
       "{dir}/brightness.toml: brightness[0]: brightness values must be in -1..6"},
      {"brightness.toml", V1 + "brightness = [{ star = \"ziwei\", values = [0, -2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0] }]\n",
       "{dir}/brightness.toml: brightness[0]: brightness values must be in -1..6"},
      {"brightness.toml",
       V1 + "brightness = [{ star = \"ziwei\", values = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0] },\n"
            "  { star = \"ziwei\", option = \"option1\", values = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0] }]\n",
       "{dir}/brightness.toml: brightness[1]: duplicate star/option entry 'ziwei/option1'"},
      // Transformation file.
      {"sihua.toml", V1 + "sihua = [{ stem = \"Jia\", option = 5 }]\n",
       "{dir}/sihua.toml: sihua[0].stem: unknown stem key 'Jia'"},
      {"sihua.toml", V1 + "sihua = [{ stem = \"zi\" }]\n", "{dir}/sihua.toml: sihua[0].stem: unknown stem key 'zi'"},
      {"sihua.toml", V1 + "sihua = [{ stem = \"jia\", lu = \"ziwei\", quan = \"x\", ke = \"ziwei\", ji = \"y\" }]\n",
       "{dir}/sihua.toml: sihua[0].quan: unknown star key 'x'"},
      {"sihua.toml",
       V1 + "sihua = [{ stem = \"jia\", lu = \"ziwei\", quan = \"ziwei\", ke = \"ziwei\", ji = \"ziwei\" },\n"
            "  { stem = \"jia\", option = \"option1\", lu = \"ziwei\", quan = \"ziwei\", ke = \"ziwei\", ji = \"ziwei\" }]\n",
       "{dir}/sihua.toml: sihua[1]: duplicate stem/option entry 'jia/option1'"},
      // Master file.
      {"masters.toml", V1 + "[[masters]]\nlife = " + ziwei12 + "\nbody = [\"ziwei\"]\n",
       "{dir}/masters.toml: masters[0]: life and body tables must each contain 12 star keys"},
      {"masters.toml",
       V1 + "[[masters]]\nlife = " + replace_all(ziwei12, "[\"ziwei\", \"ziwei\"", "[\"ziwei\", \"x\"") +
           "\nbody = " + replace_all(ziwei12, "[\"ziwei\"", "[\"y\"") + "\n",
       "{dir}/masters.toml: masters[0].body: unknown star key 'y'"},
      {"masters.toml", V1 + "[[masters]]\nlife = " + ziwei12 + "\nbody = " + ziwei12 + "\n[[masters]]\nlife = " +
                           ziwei12 + "\nbody = " + ziwei12 + "\n",
       "{dir}/masters.toml: masters[1]: duplicate option 'option1'"},
      // Manifest checks.
      {"main.toml", manifest + "defaults = \"option1\"\n",
       "{dir}/main.toml: defaults: expected an option-default table"},
      {"main.toml", manifest + "[defaults]\nmoon = 5\n", "{dir}/main.toml: defaults.moon: unknown rule component"},
      {"main.toml", manifest + "[defaults]\nplacement = 5\n",
       "{dir}/main.toml: defaults.placement: expected a string option name"},
      {"main.toml", no_masters + "[defaults]\nmasters = \"option1\"\n",
       "{dir}/main.toml: defaults.masters: masters resource is not available"},
      {"main.toml", manifest + "placement = \"option1\"\n",
       "{dir}/main.toml: placement: expected an option-selection table"},
      {"main.toml", manifest + "brightness = [{ star = \"ziwei\", values = [] }]\n",
       "{dir}/main.toml: brightness: expected an option-selection table"},
      {"main.toml", manifest + "sihua = 1\n", "{dir}/main.toml: sihua: expected an option-selection table"},
      {"main.toml", manifest + "[placement]\nnosuch = \"option1\"\n", "{dir}/main.toml: placement.nosuch: unknown star key"},
      {"main.toml", manifest + "[brightness]\nnosuch = \"option1\"\n",
       "{dir}/main.toml: brightness.nosuch: unknown star key"},
      {"main.toml", manifest + "[placement]\nchangsheng = \"option1\"\n",
       "{dir}/main.toml: placement.changsheng: twelve-life-stage stars must use the longevity option"},
      {"main.toml", manifest + "[sihua]\nzi = \"option1\"\n", "{dir}/main.toml: sihua.zi: unknown stem key"},
      // The compile check of the defaults.
      {"main.toml", manifest + "[placement]\nlucun = \"option9\"\n",
       "{dir}/main.toml: placement.lucun: missing selected option 'option9'"},
      {"main.toml", manifest + "[defaults]\nlongevity = \"zhongzhou\"\n",
       "{dir}/main.toml: longevity.changsheng: missing selected option 'zhongzhou'"},
      {"main.toml", manifest + "[brightness]\nchangsheng = \"option2\"\n",
       "{dir}/main.toml: brightness.changsheng: missing selected option 'option2'"},
      {"sihua.toml", replace_all(base.at("sihua.toml"), "stem = \"gui\"", "stem = \"gui\"\noption = \"x\""),
       "{dir}/main.toml: sihua.gui: missing selected option 'option1'"},
      {"masters.toml", V1 + "[[masters]]\noption = \"other\"\nlife = " + ziwei12 + "\nbody = " + ziwei12 + "\n",
       "{dir}/main.toml: masters: missing selected option 'option1'"},
      {"sihua.toml", replace_all(base.at("sihua.toml"), "ji = \"qingyang\"", "ji = \"liu_lu\""),
       "{dir}/main.toml: compiled_tables: compiled invariant validation failed"},
      {"placements.toml",
       replace_all(base.at("placements.toml"),
                   placement("liu_lu", "option1", "[\"lunar.year_stem\"]", "[10]", kLucunByStem),
                   placement("liu_lu", "option1", "[\"lunar.month_index\"]", "[12]", rotation(12, 0))),
       "{dir}/main.toml: compiled_tables: compiled invariant validation failed"},
      // Refused before toml11 sees them: a control character in a comment
      // (toml11's recovery would spin forever on this one) and nesting that
      // would overflow its recursive parse.
      {"stars.toml", "#\x01\n#\n", "{dir}/main.toml: TOML file '{dir}/stars.toml' line 1: control character in comment"},
      {"main.toml", base.at("main.toml") + "# ok\n#\x7F\n",
       "{dir}/main.toml: TOML file '{dir}/main.toml' line 8: control character in comment"},
      {"sihua.toml", "junk = " + std::string(5000, '[') + std::string(5000, ']') + "\n" + base.at("sihua.toml"),
       "{dir}/main.toml: TOML file '{dir}/sihua.toml': arrays and inline tables nested deeper than 128 levels"},
      {"brightness.toml", V1 + "[" + dotted_key(200000) + "]\n",
       "{dir}/main.toml: TOML file '{dir}/brightness.toml': dotted keys nested deeper than 128 levels"},
      {"brightness.toml", V1 + "[t]\njunk = " + std::string(128, '[') + std::string(128, ']') + "\n",
       "{dir}/main.toml: TOML file '{dir}/brightness.toml' line 3: tables, arrays and dotted keys nested deeper than "
       "128 levels"},
      // TOML files are UTF-8 throughout.
      {"stars.toml", "#\x80\n#\n", "{dir}/main.toml: TOML file '{dir}/stars.toml' line 1: invalid UTF-8"},
      {"sihua.toml", base.at("sihua.toml") + "note = \"\xE7\xB4\"\n",
       "{dir}/main.toml: TOML file '{dir}/sihua.toml' line " +
           std::to_string(std::count(base.at("sihua.toml").begin(), base.at("sihua.toml").end(), '\n') + 1) +
           ": invalid UTF-8"},
      // Missing files: the not-found error alone, without the profile path.
      {"stars.toml", "", "TOML file not found '{dir}/stars.toml'"},
      {"masters.toml", "", "TOML file not found '{dir}/masters.toml'"},
  };
}

TEST_F(CatalogLoaderTest, EveryBadFileGivesItsExactMessage) {
  for (const BadFile& row : bad_files()) {
    // A fresh folder per row keeps each row from seeing files written for another.
    testing::TempFolder folder;
    std::map<std::string, std::string> files = base_files();
    files[row.file] = row.content;
    for (const auto& file : files)
      if (!file.second.empty()) folder.write(file.first, file.second);
    // Messages hold {dir} because the folder path differs per row.
    const std::string expected = replace_all(row.message, "{dir}", folder.path());
    // On failure the row's file and content are printed to identify it.
    EXPECT_EQ(load_error(folder.path() + "/main.toml"), expected) << row.file << "\n" << row.content;
  }
}

// A missing manifest is caught as RuleFileNotFoundError, and its message has no "<profile>: "
// prefix.
TEST_F(CatalogLoaderTest, MissingManifestIsNotFoundWithoutPrefix) {
  const std::string profile = dir() + "/nothing.toml";
  try {
    load_catalog_snapshot(profile);
    FAIL();
  } catch (const RuleFileNotFoundError& error) {
    EXPECT_EQ(std::string(error.what()), "TOML file not found '" + profile + "'");
  }
}

TEST_F(CatalogLoaderTest, PathFailuresCarryTheProfilePathInFront) {
  // Even the empty path gets its prefix, leaving the message to start with ": ".
  EXPECT_EQ(load_error(""), ": TOML path is not valid UTF-8");
  const std::string invalid = dir() + "/\xC3\x28.toml";
  EXPECT_EQ(load_error(invalid), invalid + ": TOML path is not valid UTF-8");
  // A directory cannot be opened as a TOML file.
  EXPECT_EQ(load_error(dir()), dir() + ": failed to open TOML file '" + dir() + "'");
  // A rule file that is a directory: the profile path, then the rule path.
  std::string manifest = replace_all(base_files()["main.toml"], "\"stars.toml\"", "\"sub\"");
  const std::string profile = write({{"main.toml", manifest}});
  std::filesystem::create_directory(dir() + "/sub");
  // The message names the resolved rule path after the profile path.
  EXPECT_EQ(load_error(profile), profile + ": failed to open TOML file '" + dir() + "/sub'");
}

// A FIFO and /dev/zero are refused at open, so the loader neither waits on the pipe nor reads
// without end.
TEST_F(CatalogLoaderTest, RuleFilesThatBlockOrFloodAreRefused) {
  const std::string fifo_manifest = replace_all(base_files()["main.toml"], "\"stars.toml\"", "\"fifo\"");
  const std::string profile = write({{"main.toml", fifo_manifest}});
  ASSERT_EQ(mkfifo((dir() + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(load_error(profile), profile + ": failed to open TOML file '" + dir() + "/fifo'");

  const std::string zero_manifest = replace_all(base_files()["main.toml"], "\"stars.toml\"", "\"/dev/zero\"");
  // write returns the same manifest path every time, so profile also names this second manifest.
  EXPECT_EQ(load_error(write({{"main.toml", zero_manifest}})), profile + ": failed to open TOML file '/dev/zero'");

  // 4 << 20 is 4194304 '#' characters, which with the header and line feed goes over the limit.
  const std::string big = V1 + std::string(std::size_t{4} << 20, '#') + "\n";
  EXPECT_EQ(load_error(write({{"stars.toml", big}})),
            profile + ": TOML file '" + dir() + "/stars.toml' is larger than 4194304 bytes");
}

// 128 levels of arrays are within the limit, and 5000 brackets inside a string or a comment do not
// count as nesting.
TEST_F(CatalogLoaderTest, NestingAtTheLimitAndBracketsInTextStillLoad) {
  const auto base = base_files();
  // toml11 parses 128 levels without trouble, sanitizer frames included.
  const std::string deep = "junk = " + std::string(128, '[') + "0" + std::string(128, ']') + "\n";
  const std::string texts = "note = \"" + std::string(5000, '[') + "\"\n# " + std::string(5000, '{') + "\n";
  EXPECT_EQ(load_error(write({{"stars.toml", base.at("stars.toml") + deep + texts}})), "loaded");
}

TEST_F(CatalogLoaderTest, NonAsciiProfilePathsOpen) {
  // A directory whose name is not ASCII; the byte sequence is used as given.
  const std::string sub = dir() + "/\xE7\xB4\xAB\xE5\xBE\xAE";
  std::filesystem::create_directory(sub);
  for (const auto& file : base_files()) {
    // Written in binary so the bytes of each file stay exactly as built.
    std::ofstream(sub + "/" + file.first, std::ios::binary) << file.second;
  }
  EXPECT_EQ(load_catalog_snapshot(sub + "/main.toml")->star_registry.size(), 17u);
}

// The text of a library error: the profile path once in front, then the
// library's report.
void expect_library_error(const std::string& text, const std::string& profile, const std::string& mentions) {
  // The message must start with "<profile>: " once, not followed directly by the same prefix, and
  // must contain `mentions`.
  const std::string front = profile + ": ";
  ASSERT_EQ(text.compare(0, front.size(), front), 0) << text;
  EXPECT_NE(text.compare(front.size(), front.size(), front), 0) << "two file parts: " << text;
  EXPECT_NE(text.find(mentions), std::string::npos) << text;
}

// These failures come from toml11 or from value reads, not from the loader's own messages, so only
// the prefix and a key word are checked.
TEST_F(CatalogLoaderTest, LibraryErrorsGetTheProfilePathOnce) {
  struct Case {
    const char* file;
    std::string content;
    const char* mentions;
  };
  const auto base = base_files();
  const Case cases[] = {
      {"stars.toml", V1 + "natal_stars = [\n", "stars.toml"},                          // syntax
      {"stars.toml", V1 + "natal_stars = []\n", "flow_stars"},                         // missing key
      {"stars.toml", V1 + "natal_stars = []\nflow_stars = 3\n", "flow_stars"},          // wrong type
      {"main.toml", "stars = \"stars.toml\"\n", "format_version"},                    // missing version
      {"main.toml", replace_all(base.at("main.toml"), "format_version = 1", "format_version = \"1\""), "format_version"},
      {"main.toml", replace_all(base.at("main.toml"), "format_version = 1", "format_version = 1.0"), "format_version"},
      {"main.toml", replace_all(base.at("main.toml"), "sihua_rules = \"sihua.toml\"\n", ""), "sihua_rules"},
      {"main.toml", base.at("main.toml") + "[placement]\nlucun = 3\n", "lucun"},      // value read while filling defaults
      {"placements.toml", V1 + placement("ziwei", "", "[\"anchor.bureau\"]", "[5.0]", {0, 1, 2, 3, 4}), "5.0"},
      {"placements.toml", V1 + "[[placements]]\nstar = \"ziwei\"\noption = 2\n", "option"},
      // TOML 1.1 additions and library extensions are refused.
      {"stars.toml", V1 + "natal_stars = [{ key = \"ziwei\", category = \"major\", }]\nflow_stars = []\n", "stars.toml"},
      {"stars.toml", V1 + "natal_stars = [{ key = \"ziwei\",\n category = \"major\" }]\nflow_stars = []\n", "stars.toml"},
      {"stars.toml", V1 + "natal_stars = [{ key = \"\\e\", category = \"major\" }]\nflow_stars = []\n", "stars.toml"},
      {"stars.toml", V1 + "x = null\nnatal_stars = []\nflow_stars = []\n", "stars.toml"},
      {"stars.toml", V1 + "x = 0x1p3\nnatal_stars = []\nflow_stars = []\n", "stars.toml"},
      {"stars.toml", V1 + "x = 07:32\nnatal_stars = []\nflow_stars = []\n", "stars.toml"},
  };
  // Each case gets a fresh folder with every other file valid.
  for (const Case& c : cases) {
    testing::TempFolder folder;
    std::map<std::string, std::string> files = base;
    files[c.file] = c.content;
    for (const auto& file : files) folder.write(file.first, file.second);
    const std::string profile = folder.path() + "/main.toml";
    SCOPED_TRACE(c.content);
    expect_library_error(load_error(profile), profile, c.mentions);
  }
}

// The manifest serves as its own brightness file only when the name, raw or resolved, equals the
// profile path exactly.
TEST_F(CatalogLoaderTest, OwnBrightnessFileIsRecognisedOnlyByExactPath) {
  const auto base = base_files();
  const std::string rules = base.at("brightness.toml").substr(V1.size());
  const std::string own = replace_all(base.at("main.toml"), "\"brightness.toml\"", "\"main.toml\"") + rules;
  // The 17 rows come from the manifest's own brightness array, which is not taken for a selection
  // table.
  EXPECT_EQ(load_catalog_snapshot(write({{"main.toml", own}}))->brightness_variants.size(), 17u);

  // Named by its full path, the manifest is recognised too.
  const std::string by_path = replace_all(base.at("main.toml"), "\"brightness.toml\"", "\"" + dir() + "/main.toml\"");
  // The full path equals the profile path as written.
  EXPECT_EQ(load_error(write({{"main.toml", by_path + rules}})), "loaded");

  // "./main.toml" resolves to "<dir>/./main.toml", which is not the profile path.
  const std::string dotted = replace_all(base.at("main.toml"), "\"brightness.toml\"", "\"./main.toml\"") + rules;
  const std::string profile = write({{"main.toml", dotted}});
  // Unrecognised, the brightness array is read as a selection member and refused for not being a
  // table.
  EXPECT_EQ(load_error(profile), profile + ": brightness: expected an option-selection table");
}

}  // namespace
}  // namespace quaven::ziwei
