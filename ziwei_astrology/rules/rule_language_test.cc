#include "ziwei_astrology/rules/rule_language.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ziwei_astrology/rules/rule_errors.h"

namespace quaven::ziwei::detail {
namespace {

using Cells = std::vector<std::uint8_t>;
using Inputs = std::vector<RuleInputSource>;

PlacementTable compile(const std::string& rule) { return compile_rule_table(parse_json(rule)); }

std::string compile_error(const std::string& rule) {
  try {
    compile(rule);
  } catch (const RuleLoadError& error) {
    return error.what();
  }
  return "(compiled)";
}

TEST(RuleLanguageTest, ConstantsReduceToABranch) {
  struct Case {
    std::string rule;
    std::uint8_t cell;
  };
  const std::vector<Case> cases = {
      {R"({"type":"constant","value":14})", 2},
      {R"({"type":"constant","value":-1})", 11},
      {R"({"type":"constant","value":-13})", 11},
      {R"({"type":"constant","value":12.0})", 0},
      {R"({"type":"constant"})", 0},
      {R"({"type":"constant","value":2147483647})", 7},
      {R"({"type":"constant","value":-2147483648})", 4},
      {R"({"type":"pipeline","steps":[]})", 0},
      // Each step's sum is reduced, so a large constant cannot overflow it.
      {R"({"type":"pipeline","steps":[{"type":"constant","value":2147483647},{"type":"constant","value":1}]})",
       8},
      {R"({"type":"pipeline","steps":[{"type":"constant","value":-5},{"type":"constant","value":-9}]})", 10},
  };
  for (const Case& c : cases) {
    const PlacementTable table = compile(c.rule);
    EXPECT_EQ(table.star, kNoStar) << c.rule;
    EXPECT_TRUE(table.inputs.empty()) << c.rule;
    EXPECT_TRUE(table.strides.empty()) << c.rule;
    EXPECT_EQ(table.positions, Cells{c.cell}) << c.rule;
  }
  EXPECT_EQ(evaluate_rule(parse_json(R"({"type":"constant","value":14})"), "lunar", {}, {}), 14);
}

TEST(RuleLanguageTest, AnchorOffsetsOverOneInput) {
  struct Case {
    std::string rule;
    Inputs inputs;
    Cells cells;
  };
  const std::vector<Case> cases = {
      {R"({"type":"anchor_offset","anchor":"ming","offset":2})",
       {19},
       {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1}},
      // A non-counting anchor: the direction turns the offset only.
      {R"({"type":"anchor_offset","anchor":"ziwei","direction":-1,"offset":2})",
       {17},
       {10, 11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      // Counting anchors: the direction turns the value.
      {R"({"type":"anchor_offset","anchor":"hour","direction":"ni","offset":3})",
       {15},
       {3, 2, 1, 0, 11, 10, 9, 8, 7, 6, 5, 4}},
      {R"({"type":"anchor_offset","anchor":"hour","direction":"ni","offset":3,"boundary":"solar"})",
       {7},
       {3, 2, 1, 0, 11, 10, 9, 8, 7, 6, 5, 4}},
      {R"({"type":"anchor_offset","anchor":"month","offset":-1})",
       {26},
       {11, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {R"({"type":"anchor_offset","anchor":"wuxingjv","offset":10})", {16}, {10, 11, 0, 1, 2}},
      {R"({"type":"anchor_offset","anchor":"shen"})", {20}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  for (const Case& c : cases) {
    const PlacementTable table = compile(c.rule);
    EXPECT_EQ(table.inputs, c.inputs) << c.rule;
    EXPECT_EQ(table.strides, std::vector<std::uint64_t>{1}) << c.rule;
    EXPECT_EQ(table.positions, c.cells) << c.rule;
  }
}

TEST(RuleLanguageTest, DayCountsRunThroughEveryIndex) {
  const PlacementTable lunar =
      compile(R"({"type":"anchor_offset","anchor":"day","direction":-1,"offset":4})");
  EXPECT_EQ(lunar.inputs, Inputs{27});
  ASSERT_EQ(lunar.positions.size(), 30u);
  EXPECT_EQ(lunar.positions[0], 4);
  EXPECT_EQ(lunar.positions[5], 11);   // 4 - 5 = -1
  EXPECT_EQ(lunar.positions[29], 11);  // 4 - 29 = -25
  const PlacementTable solar =
      compile(R"({"type":"anchor_offset","anchor":"day_number","boundary":"solar"})");
  EXPECT_EQ(solar.inputs, Inputs{28});
  ASSERT_EQ(solar.positions.size(), 33u);
  EXPECT_EQ(solar.positions[32], 8);
}

TEST(RuleLanguageTest, GenderDirectionReadsGenderAndYearStem) {
  const PlacementTable table =
      compile(R"({"type":"anchor_offset","anchor":"ming","direction":"gender_shun_ni","offset":1})");
  EXPECT_EQ(table.inputs, (Inputs{19, 29, 8}));
  EXPECT_EQ(table.strides, (std::vector<std::uint64_t>{20, 10, 1}));
  ASSERT_EQ(table.positions.size(), 240u);
  auto cell = [&](int life, int gender, int stem) { return table.positions[life * 20 + gender * 10 + stem]; };
  EXPECT_EQ(cell(5, 0, 2), 6);   // even stem, gender 0: forward
  EXPECT_EQ(cell(5, 1, 2), 4);   // even stem, gender 1: backward
  EXPECT_EQ(cell(5, 1, 3), 6);   // odd stem, gender 1: forward
  EXPECT_EQ(cell(0, 0, 9), 11);  // 0 - 1
  EXPECT_EQ(cell(11, 1, 1), 0);  // 11 + 1

  const PlacementTable solar = compile(
      R"({"type":"anchor_offset","anchor":"hour","direction":"gender_shun_ni","boundary":"solar","offset":0})");
  EXPECT_EQ(solar.inputs, (Inputs{7, 29, 0}));
  EXPECT_EQ(solar.positions[3 * 20 + 1 * 10 + 0], 9);  // counting anchor: -3
}

TEST(RuleLanguageTest, PipelinesPassTheirBoundaryAndShareInputs) {
  const PlacementTable table = compile(R"({"type":"pipeline","boundary":"solar","steps":[
      {"type":"anchor_offset","anchor":"hour"},
      {"type":"anchor_offset","anchor":"hour","boundary":"lunar","offset":1}]})");
  EXPECT_EQ(table.inputs, (Inputs{7, 15}));
  EXPECT_EQ(table.strides, (std::vector<std::uint64_t>{12, 1}));
  ASSERT_EQ(table.positions.size(), 144u);
  EXPECT_EQ(table.positions[0], 1);
  EXPECT_EQ(table.positions[3 * 12 + 4], 8);
  EXPECT_EQ(table.positions[11 * 12 + 11], 11);  // 23 mod 12

  const PlacementTable shared = compile(R"({"type":"pipeline","steps":[
      {"type":"anchor_offset","anchor":"ming"},{"type":"anchor_offset","anchor":"ming","offset":3},
      {"type":"anchor_offset","anchor":"body"}]})");
  EXPECT_EQ(shared.inputs, (Inputs{19, 20}));
  EXPECT_EQ(shared.positions[2 * 12 + 5], 0);  // 2 + 5 + 2 + 3
}

TEST(RuleLanguageTest, LookupsReadTablesByKeyText) {
  const PlacementTable stems = compile(R"({"type":"lookup","anchor":"year_stem","offset":1,"table":{
      "jia":2,"yi":3,"bing":5,"ding":6,"wu":5,"ji":6,"geng":8,"xin":9,"ren":11,"gui":0}})");
  EXPECT_EQ(stems.inputs, Inputs{8});
  EXPECT_EQ(stems.positions, (Cells{3, 4, 6, 7, 6, 7, 9, 10, 0, 1}));

  const PlacementTable bureau = compile(R"({"type":"lookup","anchor":"wuxingjv","direction":-1,"offset":2,
      "table":{"water2":0,"wood3":1,"metal4":2,"earth5":3,"fire6":-16}})");
  EXPECT_EQ(bureau.positions, (Cells{10, 11, 0, 1, 6}));

  const PlacementTable kong = compile(R"({"type":"lookup","anchor":"zheng_kong","boundary":"solar","table":{
      "zi":0,"chou":1,"yin":2,"mao":3,"chen":4,"si":5,"wu":6,"wei":7,"shen":8,"you":9,"xu":10,"hai":11}})");
  EXPECT_EQ(kong.inputs, Inputs{21});

  // lookup_offset: entry of the year branch, minus the month index, plus one.
  const PlacementTable shifted =
      compile(R"({"type":"lookup_offset","anchor":"year_branch","shift_anchor":"month",
      "direction":-1,"offset":1,"table":{"zi":4,"chou":10,"yin":7,"mao":1,"chen":4,"si":10,"wu":7,"wei":1,
      "shen":4,"you":10,"xu":7,"hai":1}})");
  EXPECT_EQ(shifted.inputs, (Inputs{9, 26}));
  ASSERT_EQ(shifted.positions.size(), 144u);
  EXPECT_EQ(shifted.positions[0 * 12 + 0], 5);
  EXPECT_EQ(shifted.positions[1 * 12 + 3], 8);
  EXPECT_EQ(shifted.positions[3 * 12 + 11], 3);  // 1 - 11 + 1 = -9
}

TEST(RuleLanguageTest, LookupTablesNeedEveryKeyOfTheInput) {
  std::string lunar_days;
  for (int day = 0; day < 30; ++day)
    lunar_days += (day ? "," : "") + ("\"" + std::to_string(day) + "\":" + std::to_string(day));
  const PlacementTable days = compile(R"({"type":"lookup","anchor":"day","table":{)" + lunar_days + "}}");
  ASSERT_EQ(days.positions.size(), 30u);
  EXPECT_EQ(days.positions[29], 5);
  EXPECT_EQ(
      compile_error(R"({"type":"lookup","anchor":"day","boundary":"solar","table":{)" + lunar_days + "}}"),
      "lookup.table has no value for '30'");
  // Cells run in order, so the first missing stem is the one named.
  EXPECT_EQ(compile_error(R"({"type":"lookup","anchor":"year_stem","table":{
      "jia":2,"bing":5,"ding":6,"wu":5,"ji":6,"geng":8,"xin":9,"ren":11}})"),
            "lookup.table has no value for 'yi'");
  EXPECT_EQ(compile_error(R"({"type":"lookup","anchor":"month","table":{"00":1}})"),
            "lookup.table has no value for '0'");
}

struct BadRule {
  std::string rule;
  std::string message;
};

TEST(RuleLanguageTest, RefusesBadRulesWithTheirMessages) {
  const std::string stems_table =
      R"({"jia":1,"yi":1,"bing":1,"ding":1,"wu":1,"ji":1,"geng":1,"xin":1,"ren":1,"gui":1})";
  const std::vector<BadRule> cases = {
      {R"([1])", "star rule must be an object"},
      {R"({"type":"pipeline","steps":[3]})", "star rule must be an object"},
      {R"({"type":3})", "type must be a string"},
      {R"({"type":"  "})", "type must not be empty"},
      {R"({"type":"constant","boundary":"Solar"})", "unknown rule boundary 'Solar'"},
      {R"({"type":"constant","boundary":1})", "boundary must be a string"},
      {R"({"type":"constant","boundary":" lunar"})", "unknown rule boundary ' lunar'"},
      {R"({"type":"constant","value":2.5})", "value must be an integer"},
      {R"({"type":"constant","value":"2"})", "value must be an integer"},
      {R"({"type":"constant","value":2147483648})", "value must be an integer"},
      {R"({"type":"pipeline"})", "pipeline.steps is required"},
      {R"({"type":"pipeline","steps":{}})", "pipeline.steps must be an array"},
      {R"({"type":"anchor_offset"})", "anchor_offset.anchor is required"},
      {R"({"type":"anchor_offset","anchor":5})", "anchor_offset.anchor must be a string"},
      {R"({"type":"anchor_offset","anchor":"   "})", "anchor_offset.anchor must not be empty"},
      {R"({"type":"anchor_offset","anchor":"Ming"})", "unsupported runtime rule anchor 'Ming'"},
      {R"({"type":"anchor_offset","anchor":" ming"})", "unsupported runtime rule anchor ' ming'"},
      {R"({"type":"anchor_offset","anchor":"ming","direction":2})",
       "direction must be 1, -1, 'ni', or 'gender_shun_ni'"},
      {R"({"type":"anchor_offset","anchor":"ming","direction":0})",
       "direction must be 1, -1, 'ni', or 'gender_shun_ni'"},
      {R"({"type":"anchor_offset","anchor":"ming","direction":"shun"})",
       "direction must be 1, -1, 'ni', or 'gender_shun_ni'"},
      {R"({"type":"anchor_offset","anchor":"ming","direction":true})",
       "direction must be 1, -1, 'ni', or 'gender_shun_ni'"},
      {R"({"type":"anchor_offset","anchor":"ming","direction":null})",
       "direction must be 1, -1, 'ni', or 'gender_shun_ni'"},
      {R"({"type":"anchor_offset","anchor":"ming","direction":1.5})", "direction must be an integer"},
      {R"({"type":"anchor_offset","anchor":"ming","offset":"1"})", "offset must be an integer"},
      {R"({"type":"lookup","anchor":"year_stem"})", "lookup.table is required"},
      {R"({"type":"lookup","anchor":"year_stem","table":[]})", "lookup.table must be an object"},
      {R"({"type":"lookup","anchor":"ming","table":{"zi":0.5}})", "lookup.table.zi must be an integer"},
      {R"({"type":"lookup","anchor":"year_stem","offset":0.5,"table":)" + stems_table + "}",
       "offset must be an integer"},
      {R"({"type":"lookup_offset","anchor":"year_stem","table":)" + stems_table + "}",
       "lookup_offset.shift_anchor is required"},
      {R"({"type":"lookup_offset","anchor":"year_stem","shift_anchor":"","table":)" + stems_table + "}",
       "lookup_offset.shift_anchor must not be empty"},
      {R"({"type":"lookup_offset","anchor":"year_stem","shift_anchor":"moon","table":)" + stems_table + "}",
       "unsupported runtime rule anchor 'moon'"},
      // A type that is none of the five passes the collection and fails only
      // after its table was read.
      {R"({"type":"lookupx"})", "lookupx.anchor is required"},
      {R"({"type":"lookupx","anchor":"year_stem"})", "lookupx.table is required"},
      {R"({"type":"lookupx","anchor":"year_stem","table":)" + stems_table + "}",
       "unsupported runtime rule type 'lookupx'"},
      {R"({"anchor":"ming"})", ".table is required"},
      {R"({})", ".anchor is required"},
      {R"({"anchor":"year_stem","table":)" + stems_table + "}", "unsupported runtime rule type ''"},
      // The whole rule is collected before any cell is evaluated.
      {R"({"type":"pipeline","steps":[{"type":"constant","value":0.5},{"type":"anchor_offset","anchor":"moon"}]})",
       "unsupported runtime rule anchor 'moon'"},
  };
  for (const BadRule& bad : cases) EXPECT_EQ(compile_error(bad.rule), bad.message) << bad.rule;
}

TEST(RuleLanguageTest, RefusesTablesBeyondSixtyFourBits) {
  // Every anchor under both boundaries: far more cells than 64 bits count.
  const char* anchors[] = {"wuxingjv",   "ziwei",        "tianfu",     "ming",      "body",
                           "month",      "day",          "hour",       "year_stem", "year_branch",
                           "month_stem", "month_branch", "zheng_kong", "fu_kong"};
  std::string steps;
  for (const char* boundary : {"lunar", "solar"})
    for (const char* anchor : anchors)
      steps += std::string(steps.empty() ? "" : ",") + R"({"type":"anchor_offset","anchor":")" + anchor +
               R"(","boundary":")" + boundary + R"("})";
  steps += R"(,{"type":"anchor_offset","anchor":"ming","direction":"gender_shun_ni"})";
  EXPECT_EQ(compile_error(R"({"type":"pipeline","steps":[)" + steps + "]}"),
            "compiled rule table size overflows size_t");
}

TEST(RuleLanguageTest, AnchorNamesReadTheirBoundarysInputs) {
  struct Case {
    const char* name;
    RuleInputSource lunar;
    RuleInputSource solar;
  };
  const std::vector<Case> cases = {
      {"wuxingjv", 16, 16},   {"ziwei", 17, 17},       {"tianfu", 18, 18},     {"ming", 19, 19},
      {"body", 20, 20},       {"shen", 20, 20},        {"month", 26, 25},      {"day", 27, 28},
      {"day_number", 27, 28}, {"hour", 15, 7},         {"year_stem", 8, 0},    {"year_branch", 9, 1},
      {"month_stem", 10, 2},  {"month_branch", 11, 3}, {"zheng_kong", 23, 21}, {"fu_kong", 24, 22},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(anchor_input(c.name, "lunar"), c.lunar) << c.name;
    EXPECT_EQ(anchor_input(c.name, "solar"), c.solar) << c.name;
  }
}

TEST(RuleLanguageTest, FieldReaders) {
  EXPECT_EQ(require_nonempty_string(parse_json(R"(" a\t")"), "x"), " a\t");  // kept as written
  EXPECT_EQ(require_integer(parse_json("-2147483648"), "x"), -2147483647 - 1);
  EXPECT_THROW(require_integer(parse_json("-2147483649"), "x"), RuleLoadError);
  EXPECT_EQ(optional_string_field(parse_json("{}"), "type", "dflt"), "dflt");
  try {
    require_nonempty_string(parse_json(R"("\f")"), "key");  // a form feed is content
  } catch (const RuleLoadError&) {
    ADD_FAILURE() << "form feed counted as blank";
  }
  try {
    input_value({19}, {4}, 29);
    ADD_FAILURE() << "no error";
  } catch (const RuleLoadError& error) {
    EXPECT_STREQ(error.what(), "compiled rule is missing a required input");
  }
}

}  // namespace
}  // namespace quaven::ziwei::detail
