/*
 * Tests load_json_rule_module end to end from small JSON texts. The tests cover the refusal
 * message for each document kind, reserved and normalized labels, the per-rule and per-module cell
 * limits, and the reading of star lists and categories. They also cover the precedence of
 * brightness rows, transformation patches and master tables. star, twelve, master_table, wide_rule
 * and star_with_rule build the documents. source_with puts a text into one field of the source,
 * load_error turns a load into a comparable string, and Loaded keeps a module alive while its data
 * is read.
 */
#include "ziwei_astrology/rules/module_documents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ziwei_astrology/rules/rule_errors.h"

namespace quaven::ziwei {
namespace {

using detail::ZiweiRuleModuleData;

// A constant rule with value 1; its compiled table holds the single position 1.
const std::string kRule = R"({"type":"constant","value":1})";

// extra is spliced in after the rule, so it must start with a comma.
std::string star(const std::string& key, const std::string& extra = "") {
  return R"({"key":")" + key + R"(","rule":)" + kRule + extra + "}";
}

// For example, twelve("7") gives "[7,7,7,7,7,7,7,7,7,7,7,7]".
std::string twelve(const std::string& value) {
  std::string row = "[";
  for (int i = 0; i < 12; ++i) row += (i ? "," : "") + value;
  return row + "]";
}

// Numeric references 0..11 for every branch of a master table.
std::string master_table(const std::string& skip_branch = "") {
  // Branch b maps to star id b. skip_branch leaves one key out to test required branches.
  std::string table = "{";
  for (int b = 0; b < 12; ++b) {
    if (std::to_string(b) == skip_branch) continue;
    table += std::string(table.size() > 1 ? "," : "") + "\"" + std::to_string(b) + "\":" + std::to_string(b);
  }
  return table + "}";
}

// Selects which field of ZiweiModuleSource receives the text.
enum class Document { kStars, kFlow, kBrightness, kSihua, kMasters };

// The label defaults to "m", which reader errors then quote.
ZiweiModuleSource source_with(Document document, const std::string& text, const std::string& label = "m") {
  ZiweiModuleSource source;
  source.label = label;
  switch (document) {
    case Document::kStars:
      source.stars_json = text;
      break;
    case Document::kFlow:
      source.flow_json = text;
      break;
    case Document::kBrightness:
      source.brightness_json = text;
      break;
    case Document::kSihua:
      source.sihua_json = text;
      break;
    case Document::kMasters:
      source.masters_json = text;
      break;
  }
  return source;
}

// Returns the RuleLoadError text, or "(loaded)" when loading succeeds.
std::string load_error(const ZiweiModuleSource& source) {
  try {
    load_json_rule_module(source);
  } catch (const RuleLoadError& error) {
    return error.what();
  }
  return "(loaded)";
}

// Module data lives as long as a handle to it, so tests keep the handle.
struct Loaded {
  // Members initialize in declaration order, so module exists before data binds to module.data().
  explicit Loaded(const ZiweiModuleSource& source)
      : module(load_json_rule_module(source)), data(module.data()) {}
  ZiweiRuleModule module;
  const ZiweiRuleModuleData& data;
};

// A source paired with the full message its load must throw.
struct BadModule {
  ZiweiModuleSource source;
  std::string message;
};

TEST(ModuleDocumentsTest, RefusesBadDocumentsWithTheirMessages) {
  using D = Document;
  // Each list is valid alone; only the cross-list check refuses the shared key "a".
  ZiweiModuleSource both_lists = source_with(D::kStars, "[" + star("a") + "]");
  both_lists.flow_json = "[" + star("a") + "]";
  // The flow list also has a star without a rule. That error comes first because the cross-list
  // check runs after both lists are read.
  ZiweiModuleSource later_flow_error = both_lists;
  later_flow_error.flow_json = "[" + star("a") + R"(,{"key":"b"}])";

  // Content errors carry no label, and reader errors are prefixed with the label as given, spaces
  // and tabs included.
  const std::vector<BadModule> cases = {
      // Documents of the wrong kind: content errors, never wrapped.
      {source_with(D::kStars, "{}"), "starsJson must be an array"},
      {source_with(D::kFlow, "\"x\""), "flowJson must be an array"},
      {source_with(D::kBrightness, "[]"), "brightnessJson must be an object"},
      {source_with(D::kSihua, "null"), "sihuaJson must be an object"},
      {source_with(D::kMasters, "1"), "mastersJson must be an object"},
      // Reader errors name the module by its label exactly as given.
      {source_with(D::kStars, "   "), "JSON rule module 'm': JSON byte 3: expected value"},
      {source_with(D::kMasters, "{", " m\t"), "JSON rule module ' m\t': JSON byte 1: expected string"},
      {source_with(D::kSihua, R"({"jia":{"lu":1},"jia":{"ji":2}})"),
       "JSON rule module 'm': JSON byte 30: duplicate object key 'jia'"},
      // Star declarations.
      {source_with(D::kStars, "[" + star("a") + ",3]"), "star must be an object"},
      {source_with(D::kStars, "[" + star("a") + R"(,{"rule":{}}])"), "star[1].key is required"},
      {source_with(D::kFlow, R"([{"key":" \t","rule":{}}])"), "star.key must not be empty"},
      {source_with(D::kStars, R"([{"key":7,"rule":{}}])"), "star.key must be a string"},
      {source_with(D::kStars, "[" + star("a", R"(,"type":5)") + "]"), "star.category must be a string"},
      {source_with(D::kStars, "[" + star("a", R"(,"category":"  ")") + "]"),
       "star.category must not be empty"},
      {source_with(D::kStars, "[" + star("a", R"(,"category":"Major")") + "]"),
       "unknown star category 'Major'"},
      {source_with(D::kStars, "[" + star("a") + "," + star("b") + "," + star("a") + "]"),
       "duplicate star declaration 'a'"},
      {source_with(D::kFlow, "[" + star("a") + "," + star("a", R"(,"brightness":3)") + "]"),
       "duplicate star declaration 'a'"},
      {both_lists, "duplicate star declaration 'a'"},
      {later_flow_error, "b.rule is required"},
      {source_with(D::kStars, R"([{"key":"a"}])"), "a.rule is required"},
      {source_with(D::kStars, R"([{"key":"a","rule":[]}])"), "star rule must be an object"},
      {source_with(D::kStars, R"([{"key":"a","rule":{"type":"lookup","anchor":"ming","table":{}}}])"),
       "lookup.table has no value for 'zi'"},
      // A flow star's own brightness row.
      {source_with(D::kFlow, "[" + star("f", R"(,"brightness":{})") + "]"), "f.brightness must be an array"},
      {source_with(D::kFlow, "[" + star("f", R"(,"brightness":[1,1,1,1,1,1,1,1,1,1,1])") + "]"),
       "f.brightness must contain 12 values"},
      {source_with(D::kFlow, "[" + star("f", R"(,"brightness":)" + twelve("7")) + "]"),
       "brightness must be in -1..6"},
      {source_with(D::kFlow, "[" + star("f", R"(,"brightness":)" + twelve("-2")) + "]"),
       "brightness must be in -1..6"},
      {source_with(D::kFlow, "[" + star("f", R"(,"brightness":)" + twelve("2.5")) + "]"),
       "brightness must be an integer"},
      {source_with(D::kFlow, "[" + star("f", R"(,"brightness":)" + twelve("1e10")) + "]"),
       "brightness must be an integer"},
      {source_with(D::kFlow, "[" + star("f", R"(,"brightness":)" + twelve("\"1\"")) + "]"),
       "brightness must be an integer"},
      // Brightness document.
      {source_with(D::kBrightness, R"({"static_stars":3})"), "brightness table must be an object"},
      {source_with(D::kBrightness, R"({"static_stars":{"_comment":"text"}})"),
       "_comment brightness must be an array"},
      {source_with(D::kBrightness, R"({"x":3})"), "x brightness must be an array"},
      {source_with(D::kBrightness, R"({"flow_stars":{"x":[0]}})"), "x brightness must contain 12 values"},
      {source_with(D::kBrightness, R"({"x":)" + twelve("6.5") + "}"), "brightness must be an integer"},
      {source_with(D::kBrightness, R"({"x":)" + twelve("-7") + "}"), "brightness must be in -1..6"},
      // Transformation document, members in key order.
      {source_with(D::kSihua, R"({"_comment":"x"})"), "unknown sihua stem '_comment'"},
      {source_with(D::kSihua, R"({"Jia":{"lu":1}})"), "unknown sihua stem 'Jia'"},
      {source_with(D::kSihua, R"({"jia":{"lu":-5},"zz":{},"bbb":{}})"), "unknown sihua stem 'bbb'"},
      {source_with(D::kSihua, R"({"jia":[]})"), "sihua.jia must be an object"},
      {source_with(D::kSihua, R"({"yi":{}})"), "sihua.yi is empty"},
      {source_with(D::kSihua, R"({"yi":{"Lu":1,"note":"x"}})"), "sihua.yi is empty"},
      {source_with(D::kSihua, R"({"jia":{"lu":65535}})"), "sihua.jia.lu contains an invalid star id"},
      {source_with(D::kSihua, R"({"jia":{"quan":-1}})"), "sihua.jia.quan contains an invalid star id"},
      {source_with(D::kSihua, R"({"jia":{"ke":2.5}})"), "sihua.jia.ke must be an integer"},
      {source_with(D::kSihua, R"({"jia":{"ji":4294967296}})"), "sihua.jia.ji must be an integer"},
      {source_with(D::kSihua, R"({"jia":{"lu":null}})"), "sihua.jia.lu must be a string"},
      {source_with(D::kSihua, R"({"jia":{"lu":true}})"), "sihua.jia.lu must be a string"},
      {source_with(D::kSihua, R"({"jia":{"lu":" "}})"), "sihua.jia.lu must not be empty"},
      // Masters document.
      {source_with(D::kMasters, R"({"ming_zhu":[]})"), "ming_zhu must be an object"},
      {source_with(D::kMasters, R"({"ming_zhu":{}})"), "ming_zhu.table is required"},
      {source_with(D::kMasters, R"({"ming_zhu":{"table":[]}})"), "ming_zhu.table must be an object"},
      {source_with(D::kMasters, R"({"ming_zhu":{"table":)" + master_table("7") + "}}"),
       "ming_zhu.table.7 is required"},
      {source_with(D::kMasters, R"({"shen_zhu":{"table":{"00":0}}})"), "shen_zhu.table.0 is required"},
      {source_with(D::kMasters, R"({"shen_zhu":{"boundary":"Lunar","table":)" + master_table() + "}}"),
       "shen_zhu.boundary must be 'lunar' or 'solar'"},
      {source_with(D::kMasters, R"({"shen_zhu":{"boundary":" solar","table":)" + master_table() + "}}"),
       "shen_zhu.boundary must be 'lunar' or 'solar'"},
      {source_with(D::kMasters, R"({"ming_zhu":{"boundary":2,"table":{}}})"),
       "ming_zhu.boundary must be a string"},
      {source_with(D::kMasters, R"({"ming_zhu":{"boundary":"","table":{}}})"),
       "ming_zhu.boundary must not be empty"},
      {source_with(D::kMasters,
                   R"({"ming_zhu":{"table":)" + master_table() + R"(},"shen_zhu":{"table":{"0":65535}}})"),
       "shen_zhu.table.0 contains an invalid star id"},
      // Labels.
      {source_with(D::kStars, "", " \r\n"), "rule module label must not be empty"},
  };
  // Prints all five documents, since a case may set more than one.
  for (const BadModule& bad : cases)
    EXPECT_EQ(load_error(bad.source), bad.message)
        << "stars " << bad.source.stars_json << " flow " << bad.source.flow_json << " brightness "
        << bad.source.brightness_json << " sihua " << bad.source.sihua_json << " masters "
        << bad.source.masters_json;
}

TEST(ModuleDocumentsTest, BuiltInOptionNamesAreReservedLabels) {
  // The check runs on the normalized label, so the expected message uses the trimmed text.
  for (const std::string label : {"option1", "OPTION4", " Option2\t", "oPtIoN3"})
    EXPECT_EQ(load_error(source_with(Document::kStars, "", label)),
              "custom JSON label is reserved by a built-in option: " + trim_ascii_space(label))
        << label;
  // Near misses keep working as labels.
  for (const std::string label :
       {"option0", "option5", "option9", "option 1", "option12", "option", "options"})
    EXPECT_EQ(load_json_rule_module(source_with(Document::kStars, "", label)).label(), label);
}

// A source with every document empty still loads, giving a normalized label and empty data.
TEST(ModuleDocumentsTest, EmptySourceGivesALabelOnly) {
  const Loaded loaded(source_with(Document::kStars, "", "\tlone "));
  const ZiweiRuleModuleData& data = loaded.data;
  EXPECT_EQ(data.label, "lone");
  EXPECT_TRUE(data.stars.empty());
  EXPECT_TRUE(data.natal_placements.empty() && data.flow_placements.empty());
  EXPECT_TRUE(data.brightness.empty() && data.sihua.empty());
  EXPECT_FALSE(data.masters.has_life || data.masters.has_body);
  // The default sources hold 0 for the life side and 1 for the body side.
  EXPECT_EQ(data.masters.life_source, 0);
  EXPECT_EQ(data.masters.body_source, 1);
}

// A pipeline of anchor_offset steps, one per anchor: its table has the
// product of their radices as cells.
std::string wide_rule(const std::vector<std::string>& anchors) {
  // Steps are joined with commas; for example, {"ming","hour"} gives two anchor_offset steps.
  std::string steps;
  for (const std::string& anchor : anchors)
    steps += std::string(steps.empty() ? "" : ",") + R"({"type":"anchor_offset","anchor":")" + anchor + R"("})";
  return R"({"type":"pipeline","steps":[)" + steps + "]}";
}

// Like star(), but with any rule text and no extra members.
std::string star_with_rule(const std::string& key, const std::string& rule) {
  return R"({"key":")" + key + R"(","rule":)" + rule + "}";
}

TEST(ModuleDocumentsTest, RuleTablesAboveTheCellLimitsAreRefusedBeforeBuilding) {
  // 12 * 12 * 30 * 12 * 10 * 5 = 2,592,000 cells from a few hundred bytes.
  const std::string six = wide_rule({"ming", "hour", "day", "month", "year_stem", "wuxingjv"});
  // The label " m " keeps its spaces in the message.
  EXPECT_EQ(load_error(source_with(Document::kStars, "[" + star_with_rule("big", six) + "]", " m ")),
            "JSON rule module ' m ': star 'big': rule table of 2592000 cells exceeds the limit of 1048576 cells");
  // Between the limit and twice it: 12 * 12 * 12 * 30 * 33 = 1,710,720 cells.
  const std::string lunar_day = wide_rule({"ming", "hour", "month", "day"});
  // Drops the final "]}" of the pipeline to append a solar day step, then closes it again.
  const std::string both_days =
      lunar_day.substr(0, lunar_day.size() - 2) + R"(,{"type":"anchor_offset","anchor":"day","boundary":"solar"}]})";
  EXPECT_EQ(load_error(source_with(Document::kStars, "[" + star_with_rule("wide", both_days) + "]")),
            "JSON rule module 'm': star 'wide': rule table of 1710720 cells exceeds the limit of 1048576 cells");
  // Ten anchors would take hours and gigabytes to build; refused at once. A
  // bad member that only the cells would read does not come first.
  const std::string ten = wide_rule({"ming", "hour", "day", "month", "year_stem", "wuxingjv", "ziwei", "tianfu",
                                     "year_branch", "month_stem"});
  // The 0.5 constant would fail only when cells are filled. The size check comes first, so the
  // message gives the cell count.
  const std::string ten_bad = ten.substr(0, ten.size() - 2) + R"(,{"type":"constant","value":0.5}]})";
  EXPECT_EQ(load_error(source_with(Document::kFlow, "[" + star_with_rule("huge", ten_bad) + "]")),
            "JSON rule module 'm': star 'huge': rule table of 44789760000 cells exceeds the limit of 1048576 cells");

  // 1,036,800 cells each fit one table; the module holds four of them.
  const std::string at_limit = wide_rule({"ming", "hour", "month", "year_branch", "year_stem", "wuxingjv"});
  // Four tables of 1,036,800 cells make 4,147,200, within 4,194,304, so the module loads.
  ZiweiModuleSource source = source_with(
      Document::kStars, "[" + star_with_rule("s0", at_limit) + "," + star_with_rule("s1", at_limit) + "]");
  source.flow_json = "[" + star_with_rule("f0", at_limit) + "," + star_with_rule("f1", at_limit) + "]";
  const Loaded four(source);
  // The position count equals the planned cell count.
  EXPECT_EQ(four.data.natal_placements.at("s1").positions.size(), 1036800u);
  EXPECT_EQ(four.data.flow_placements.at("f1").positions.size(), 1036800u);
  // f2 adds 1 cell, giving 4,147,201. Adding f3's 1,036,800 makes 5,184,001, over the module
  // limit.
  source.flow_json = "[" + star_with_rule("f0", at_limit) + "," + star_with_rule("f1", at_limit) + "," +
                     star_with_rule("f2", kRule) + "," + star_with_rule("f3", at_limit) + "]";
  EXPECT_EQ(load_error(source),
            "JSON rule module 'm': star 'f3': rule tables of 5184001 cells exceed the module limit of 4194304 "
            "cells");
  // The size overflow is found while the inputs are counted, before either limit.
  std::string every;
  // 28 anchor steps, each anchor once per boundary, make a product that overflows size_t. It is
  // refused with an unprefixed message before either limit is checked.
  for (const char* boundary : {"lunar", "solar"})
    for (const char* anchor : {"wuxingjv", "ziwei", "tianfu", "ming", "body", "month", "day", "hour", "year_stem",
                               "year_branch", "month_stem", "month_branch", "zheng_kong", "fu_kong"})
      every += std::string(every.empty() ? "" : ",") + R"({"type":"anchor_offset","anchor":")" + anchor +
               R"(","boundary":")" + boundary + R"("})";
  EXPECT_EQ(load_error(source_with(Document::kStars,
                                   "[" + star_with_rule("x", R"({"type":"pipeline","steps":[)" + every + "]}") + "]")),
            "compiled rule table size overflows size_t");
}

TEST(ModuleDocumentsTest, ReadsStarListsInOrder) {
  // The key " b " is kept untrimmed. "type" wins over the unknown "category" "zzz", and a natal
  // star's "brightness" is not read.
  ZiweiModuleSource source =
      source_with(Document::kStars, "[" + star(" b ", R"(,"type":"lucky","category":"zzz")") + "," +
                                        star("a", R"(,"brightness":"ignored")") + "]");
  source.flow_json =
      "[" + star("f", R"(,"category":"changsheng12","brightness":[-1,0,1,2,3,4,5,6,6,5,4,3])") + "," +
      R"({"key":"g","rule":{"type":"anchor_offset","anchor":"year_branch","offset":1}})" + "]";
  const Loaded loaded(source);
  const ZiweiRuleModuleData& data = loaded.data;

  // The stars vector holds the natal list first, then the flow list, each in text order.
  ASSERT_EQ(data.stars.size(), 4u);
  struct Expected {
    std::string key;
    StarCategory category;
    bool given;
    bool natal;
  };
  // given is true only when "type" or "category" was present. Otherwise the default is Other for
  // natal stars and Cycle for flow stars.
  const std::vector<Expected> expected = {
      {" b ", kCategoryLucky, true, true},
      {"a", kCategoryOther, false, true},
      {"f", kCategoryCycle, true, false},
      {"g", kCategoryCycle, false, false},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(data.stars[i].key, expected[i].key);
    EXPECT_EQ(data.stars[i].category, expected[i].category) << expected[i].key;
    EXPECT_EQ(data.stars[i].category_given, expected[i].given) << expected[i].key;
    EXPECT_EQ(data.stars[i].is_natal, expected[i].natal) << expected[i].key;
  }

  ASSERT_EQ(data.natal_placements.size(), 2u);
  // The constant rule's table has one position, 1.
  EXPECT_EQ(data.natal_placements.at(" b ").positions, std::vector<std::uint8_t>{1});
  const PlacementTable& g = data.flow_placements.at("g");
  EXPECT_EQ(g.star, kNoStar);
  // The year_branch anchor becomes input source 9. With offset 1, branch b maps to (b + 1) mod 12,
  // so branch 11 maps to 0.
  EXPECT_EQ(g.inputs, std::vector<RuleInputSource>{9});
  EXPECT_EQ(g.positions, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0}));
  // Each list fills only its own placement map.
  EXPECT_EQ(data.flow_placements.count("a"), 0u);

  ASSERT_EQ(data.brightness.size(), 1u);  // natal "brightness" members are not read
  EXPECT_EQ(data.brightness.at("f"), (BrightnessRow{-1, 0, 1, 2, 3, 4, 5, 6, 6, 5, 4, 3}));
}

// Each accepted name and the numeric code it must give.
TEST(ModuleDocumentsTest, CategoryNames) {
  struct Case {
    const char* name;
    StarCategory code;
  };
  const std::vector<Case> cases = {
      {"major", 0},     {"lucky", 1},        {"minor", 2},   {"bad", 3},
      {"malefic", 3},   {"cycle", 4},        {"boshi12", 4}, {"jiangqian12", 4},
      {"suijian12", 4}, {"changsheng12", 4}, {"other", 5},   {"custom", 5},
  };
  for (const Case& c : cases) {
    // Declared on a flow star so the only category read is the one under test.
    const std::string text = "[" + star("s", std::string(R"(,"category":")") + c.name + "\"") + "]";
    const ZiweiRuleModule module = load_json_rule_module(source_with(Document::kFlow, text));
    EXPECT_EQ(module.data().stars.at(0).category, c.code) << c.name;
  }
}

TEST(ModuleDocumentsTest, LastBrightnessRowWins) {
  // Root metadata keys are skipped. "both" is 1 in static_stars and 2 in flow_stars. "root" is 1
  // in static_stars and 3 at the root. "f" gets 0 from its own row and 2 from flow_stars. The rows
  // read are s, both, root, f and elsewhere.
  ZiweiModuleSource source = source_with(Document::kBrightness, R"({
      "_comment": "levels by branch", "brightness_labels": {"0": "none"},
      "static_stars": {"s": )" + twelve("1") + R"(, "both": )" + twelve("1") +
                                                                    R"(, "root": )" + twelve("1") + R"(},
      "flow_stars": {"both": )" + twelve("2") + R"(, "f": )" + twelve("2") +
                                                                    R"(},
      "root": )" + twelve("3") + R"(, "elsewhere": )" + twelve("-1") +
                                                                    "}");
  source.flow_json = "[" + star("f", R"(,"brightness":)" + twelve("0")) + "]";
  const Loaded loaded(source);
  const ZiweiRuleModuleData& data = loaded.data;
  // Five distinct names; the metadata keys add no rows.
  EXPECT_EQ(data.brightness.size(), 5u);
  EXPECT_EQ(data.brightness.at("s")[0], 1);
  EXPECT_EQ(data.brightness.at("both")[11], 2);
  EXPECT_EQ(data.brightness.at("root")[5], 3);
  // The star's own row 0 is replaced by the flow_stars row 2.
  EXPECT_EQ(data.brightness.at("f")[3], 2);  // the table over the star's own row
  EXPECT_EQ(data.brightness.at("elsewhere")[7], -1);
}

TEST(ModuleDocumentsTest, ReadsTransformationPatches) {
  // 3.0 is integral and reads as id 3. The string " tan lang " is kept untrimmed as a key. "note"
  // is ignored, and 65534 is accepted as an id.
  const Loaded loaded(source_with(
      Document::kSihua, R"({"jia":{"lu":3.0,"ji":" tan lang ","note":1},"gui":{"quan":0,"ke":65534}})"));
  const ZiweiRuleModuleData& data = loaded.data;
  ASSERT_EQ(data.sihua.size(), 2u);
  const SihuaPatch& jia = data.sihua.at("jia");
  // Slots run lu, quan, ke, ji, so "lu" and "ji" set the first and last entries.
  EXPECT_EQ(jia.present, (std::array<bool, 4>{true, false, false, true}));
  EXPECT_TRUE(jia.refs[0].by_id);
  EXPECT_EQ(jia.refs[0].id, 3);
  EXPECT_TRUE(jia.refs[0].key.empty());
  EXPECT_FALSE(jia.refs[3].by_id);
  EXPECT_EQ(jia.refs[3].id, kNoStar);
  EXPECT_EQ(jia.refs[3].key, " tan lang ");
  // An absent slot stays all zero.
  EXPECT_FALSE(jia.refs[1].by_id);
  EXPECT_EQ(jia.refs[1].id, 0);
  const SihuaPatch& gui = data.sihua.at("gui");
  EXPECT_EQ(gui.present, (std::array<bool, 4>{false, true, true, false}));
  // 0 is a valid id, so by_id is what tells this slot from an absent one.
  EXPECT_EQ(gui.refs[1].id, 0);
  EXPECT_TRUE(gui.refs[1].by_id);
  EXPECT_EQ(gui.refs[2].id, 65534);
}

TEST(ModuleDocumentsTest, ReadsMasterTables) {
  // String references "star0".."star11", plus a key "12" that the reader ignores.
  std::string keyed = "{";
  for (int b = 0; b < 12; ++b)
    keyed += std::string(b ? "," : "") + "\"" + std::to_string(b) + "\":\"star" + std::to_string(b) + "\"";
  keyed += R"(,"12":"ignored"})";
  // The patch is copied out before the temporary Loaded is destroyed at the end of the full
  // expression.
  const MasterPatch both =
      Loaded(source_with(Document::kMasters, R"({"ming_zhu":{"table":)" + keyed +
                                                 R"(},"shen_zhu":{"boundary":"solar","table":)" +
                                                 master_table() + R"(},"other":1})"))
          .data.masters;
  EXPECT_TRUE(both.has_life && both.has_body);
  // No boundary on ming_zhu keeps the life-branch source.
  EXPECT_EQ(both.life_source, kMasterByLifeBranch);
  EXPECT_EQ(both.body_source, kMasterBySolarYearBranch);
  EXPECT_EQ(both.life[7].key, "star7");
  EXPECT_FALSE(both.life[7].by_id);
  EXPECT_TRUE(both.body[11].by_id);
  EXPECT_EQ(both.body[11].id, 11);

  const MasterPatch body_only =
      Loaded(source_with(Document::kMasters,
                         R"({"shen_zhu":{"boundary":"lunar","table":)" + master_table() + "}}"))
          .data.masters;
  EXPECT_FALSE(body_only.has_life);
  EXPECT_TRUE(body_only.has_body);
  // The absent life side keeps its default source and zeroed references.
  EXPECT_EQ(body_only.life_source, 0);
  EXPECT_EQ(body_only.body_source, kMasterByLunarYearBranch);
  EXPECT_EQ(body_only.life[0].id, 0);

  const MasterPatch life_lunar =
      Loaded(source_with(Document::kMasters,
                         R"({"ming_zhu":{"boundary":"lunar","table":)" + master_table() + "}}"))
          .data.masters;
  EXPECT_EQ(life_lunar.life_source, kMasterByLunarYearBranch);
  // The body side was never read, so it keeps the boundary-year default.
  EXPECT_EQ(life_lunar.body_source, kMasterByBoundaryYearBranch);
}

}  // namespace
}  // namespace quaven::ziwei
