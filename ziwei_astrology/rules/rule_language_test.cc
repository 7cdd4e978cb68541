/*
 * Checks the rule compiler by parsing JSON rule text and comparing the PlacementTable that
 * compile_rule_table builds (its star, input codes, strides and one branch 0..11 per cell) with
 * hand-worked cells and exact RuleLoadError messages. Most tests go through two helpers, compile
 * and compile_error. A reference walker, cell_by_cell, enumerates every input combination in the
 * same mixed-radix order the table uses, calls evaluate_rule on each, and must match the compiled
 * cells or the first error message. Further tests cover the cell-count limit, the overflow
 * message, anchor-to-input mapping and the shared field readers.
 */
#include "ziwei_astrology/rules/rule_language.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ziwei_astrology/rules/rule_errors.h"

namespace quaven::ziwei::detail {
namespace {

using Cells = std::vector<std::uint8_t>;
using Inputs = std::vector<RuleInputSource>;

// Parses and compiles in one call, so a parse failure and a compile failure both surface from
// here.
PlacementTable compile(const std::string& rule) { return compile_rule_table(parse_json(rule)); }

// Returns the RuleLoadError text, or the marker "(compiled)" when nothing was thrown, so a case
// expecting an error fails with a readable mismatch; any other exception type still escapes the
// test.
std::string compile_error(const std::string& rule) {
  try {
    compile(rule);
  } catch (const RuleLoadError& error) {
    return error.what();
  }
  return "(compiled)";
}

// A rule with no inputs compiles to exactly one cell, the value reduced into 0..11.
TEST(RuleLanguageTest, ConstantsReduceToABranch) {
  struct Case {
    std::string rule;
    std::uint8_t cell;
  };
  // Worked reductions: 14 gives 2; -13 is -1 after the signed remainder, then 11; 2147483647 = 12
  // * 178956970 + 7 gives 7; -2147483648 leaves -8, then 4; 12.0 counts as an integer because it
  // equals its floor; a missing value and an empty pipeline both give 0.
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
  // Constants read no input, so inputs and strides must both be empty.
  for (const Case& c : cases) {
    const PlacementTable table = compile(c.rule);
    EXPECT_EQ(table.star, kNoStar) << c.rule;
    EXPECT_TRUE(table.inputs.empty()) << c.rule;
    EXPECT_TRUE(table.strides.empty()) << c.rule;
    EXPECT_EQ(table.positions, Cells{c.cell}) << c.rule;
  }
  // evaluate_rule returns a constant unreduced; only the table cell is brought into 0..11.
  EXPECT_EQ(evaluate_rule(parse_json(R"({"type":"constant","value":14})"), "lunar", {}, {}), 14);
}

// Each case reads one input, so the stride list is {1} and cell i holds the branch for input value
// i.
TEST(RuleLanguageTest, AnchorOffsetsOverOneInput) {
  struct Case {
    std::string rule;
    Inputs inputs;
    Cells cells;
  };
  // Cell formulas: ming +2 gives i + 2; ziwei with direction -1 gives i - 2 (cell 0 is 10); hour
  // "ni" gives 3 - i; month -1 gives i - 1; wuxingjv has five values, so only five cells (10, 11,
  // 0, 1, 2); "shen" reads the same input 20 as body.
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

// Day is a counting anchor, so direction -1 negates the day index: cell i = 4 - i. Cell 5 is -1,
// giving 11; cell 29 is -25, giving 11. The lunar day input has 30 values and the solar one 33,
// with solar cell 32 = 32 mod 12 = 8.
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

// gender_shun_ni appends the gender input 29 and the boundary's year stem after the anchor's
// input. Their radices 12, 2 and 10 give strides 20, 10, 1 and 240 cells.
TEST(RuleLanguageTest, GenderDirectionReadsGenderAndYearStem) {
  const PlacementTable table =
      compile(R"({"type":"anchor_offset","anchor":"ming","direction":"gender_shun_ni","offset":1})");
  EXPECT_EQ(table.inputs, (Inputs{19, 29, 8}));
  EXPECT_EQ(table.strides, (std::vector<std::uint64_t>{20, 10, 1}));
  ASSERT_EQ(table.positions.size(), 240u);
  // Cell index = life * 20 + gender * 10 + stem, matching the strides checked above.
  auto cell = [&](int life, int gender, int stem) { return table.positions[life * 20 + gender * 10 + stem]; };
  // In the tested cells the step is forward when the stem's parity equals the gender value and
  // backward otherwise.
  EXPECT_EQ(cell(5, 0, 2), 6);   // even stem, gender 0: forward
  EXPECT_EQ(cell(5, 1, 2), 4);   // even stem, gender 1: backward
  EXPECT_EQ(cell(5, 1, 3), 6);   // odd stem, gender 1: forward
  EXPECT_EQ(cell(0, 0, 9), 11);  // 0 - 1
  EXPECT_EQ(cell(11, 1, 1), 0);  // 11 + 1

  // Under solar, hour reads input 7 and the year stem reads input 0. Gender 1 with stem 0 is
  // backward, and since hour counts, the value is negated: -3 gives 9.
  const PlacementTable solar = compile(
      R"({"type":"anchor_offset","anchor":"hour","direction":"gender_shun_ni","boundary":"solar","offset":0})");
  EXPECT_EQ(solar.inputs, (Inputs{7, 29, 0}));
  EXPECT_EQ(solar.positions[3 * 20 + 1 * 10 + 0], 9);  // counting anchor: -3
}

// A pipeline's boundary is the default for its steps, but a step's own boundary overrides it, so
// the two hour steps read inputs 7 and 15 in order of first appearance. Cell (3, 4) is 3 + 4 + 1 =
// 8, and cell (11, 11) is 23, giving 11.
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

  // Repeated anchors share one input, so two ming steps plus body make a 144-cell table over {19,
  // 20}, not a 1728-cell one.
  const PlacementTable shared = compile(R"({"type":"pipeline","steps":[
      {"type":"anchor_offset","anchor":"ming"},{"type":"anchor_offset","anchor":"ming","offset":3},
      {"type":"anchor_offset","anchor":"body"}]})");
  EXPECT_EQ(shared.inputs, (Inputs{19, 20}));
  EXPECT_EQ(shared.positions[2 * 12 + 5], 0);  // 2 + 5 + 2 + 3
}

// A lookup maps each input value to the table entry under that value's name and then adds the
// offset. Stems run jia..gui as index 0..9, so ren gives 11 + 1 = 12, stored as 0.
TEST(RuleLanguageTest, LookupsReadTablesByKeyText) {
  const PlacementTable stems = compile(R"({"type":"lookup","anchor":"year_stem","offset":1,"table":{
      "jia":2,"yi":3,"bing":5,"ding":6,"wu":5,"ji":6,"geng":8,"xin":9,"ren":11,"gui":0}})");
  EXPECT_EQ(stems.inputs, Inputs{8});
  EXPECT_EQ(stems.positions, (Cells{3, 4, 6, 7, 6, 7, 9, 10, 0, 1}));

  // With direction -1 the offset is subtracted from each entry: water2 gives 0 - 2 = -2, stored as
  // 10, and fire6 gives -16 - 2 = -18, stored as 6.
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

// Lookup keys must cover every value of the anchor's input, and they are matched as exact text.
TEST(RuleLanguageTest, LookupTablesNeedEveryKeyOfTheInput) {
  std::string lunar_days;
  // Builds entries "0":0 through "29":29, one per lunar day index, with a comma before all but the
  // first.
  for (int day = 0; day < 30; ++day)
    lunar_days += (day ? "," : "") + ("\"" + std::to_string(day) + "\":" + std::to_string(day));
  const PlacementTable days = compile(R"({"type":"lookup","anchor":"day","table":{)" + lunar_days + "}}");
  ASSERT_EQ(days.positions.size(), 30u);
  // Day 29 maps to 29, and 29 mod 12 = 5.
  EXPECT_EQ(days.positions[29], 5);
  // The same table under solar fails, because the solar day input also takes the values 30..32.
  EXPECT_EQ(
      compile_error(R"({"type":"lookup","anchor":"day","boundary":"solar","table":{)" + lunar_days + "}}"),
      "lookup.table has no value for '30'");
  // Cells run in order, so the first missing stem is the one named.
  EXPECT_EQ(compile_error(R"({"type":"lookup","anchor":"year_stem","table":{
      "jia":2,"bing":5,"ding":6,"wu":5,"ji":6,"geng":8,"xin":9,"ren":11}})"),
            "lookup.table has no value for 'yi'");
  // Key text must match exactly: "00" does not supply month index 0.
  EXPECT_EQ(compile_error(R"({"type":"lookup","anchor":"month","table":{"00":1}})"),
            "lookup.table has no value for '0'");
}

// One rule text and the exact message compiling it must raise.
struct BadRule {
  std::string rule;
  std::string message;
};

// Messages come from the field readers and the rule checks. Boundary, type and anchor names are
// compared exactly, with no trimming or case folding.
TEST(RuleLanguageTest, RefusesBadRulesWithTheirMessages) {
  const std::string stems_table =
      R"({"jia":1,"yi":1,"bing":1,"ding":1,"wu":1,"ji":1,"geng":1,"xin":1,"ren":1,"gui":1})";
  // A non-integer number for direction fails the integer read, while other wrong values (2, 0,
  // "shun", true, null) get the list message. 2147483648 is refused because it leaves the signed
  // 32-bit range.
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
  // Every case must throw; an unexpected success shows up as "(compiled)".
  for (const BadRule& bad : cases) EXPECT_EQ(compile_error(bad.rule), bad.message) << bad.rule;
}

// Every cell evaluated from the JSON, one after another: the reading the
// compiled form must agree with, cell for cell and message for message.
std::string cell_by_cell(const std::string& text) {
  // Parsed outside the try, so a malformed test string fails the test instead of being compared as
  // an error.
  const JsonValue rule = parse_json(text);
  try {
    Inputs inputs;
    collect_rule_inputs(rule, "lunar", &inputs);
    // The cell count is the product of the collected inputs' radices; an empty list gives one
    // cell.
    std::uint64_t cells = 1;
    for (const RuleInputSource input : inputs) cells *= input_source_radix(input);
    std::string out;
    std::vector<std::uint8_t> values(inputs.size());
    for (std::uint64_t i = 0; i < cells; ++i) {
      std::uint64_t rest = i;
      // Decodes i in mixed radix with the last input fastest, the same order plan_rule_table's
      // strides use.
      for (std::size_t j = inputs.size(); j-- > 0;) {
        values[j] = static_cast<std::uint8_t>(rest % input_source_radix(inputs[j]));
        rest /= input_source_radix(inputs[j]);
      }
      // C++ % keeps the sign, so a negative remainder is moved up by 12 to reach 0..11.
      const std::int32_t r = evaluate_rule(rule, "lunar", inputs, values) % 12;
      // Each cell becomes one letter, so the two sides compare as strings cell for cell.
      out += static_cast<char>('a' + (r < 0 ? r + 12 : r));
    }
    return out;
  } catch (const RuleLoadError& error) {
    return std::string("error: ") + error.what();
  }
}

// Encodes the compiled positions with the same letters and the same "error: " prefix, so a failure
// on either side compares as text.
std::string compiled_cells(const std::string& text) {
  try {
    std::string out;
    for (const std::uint8_t cell : compile(text).positions) out += static_cast<char>('a' + cell);
    return out;
  } catch (const RuleLoadError& error) {
    return std::string("error: ") + error.what();
  }
}

// A lookup table over stem or branch names, entry i = i * 5 + shift, without
// the names in `missing`.
std::string names_table(bool stems, int shift, const std::vector<std::string>& missing = {}) {
  // Stems and branches in their index order, which is the order lookup cells use.
  const std::vector<std::string> stem_names = {"jia", "yi", "bing", "ding", "wu", "ji", "geng", "xin", "ren", "gui"};
  const std::vector<std::string> branch_names = {"zi", "chou", "yin",  "mao", "chen", "si",
                                                 "wu", "wei",  "shen", "you", "xu",   "hai"};
  const std::vector<std::string>& names = stems ? stem_names : branch_names;
  std::string table = "{";
  for (std::size_t i = 0; i < names.size(); ++i) {
    bool skip = false;
    // A name is dropped when it appears anywhere in `missing`.
    for (const std::string& name : missing) skip = skip || name == names[i];
    if (skip) continue;
    // The opening brace alone has size 1, so a comma goes before every entry after the first.
    // Stems with shift -3 give jia:-3, yi:2, and so on up to gui:42.
    table += std::string(table.size() > 1 ? "," : "") + "\"" + names[i] + "\":" + std::to_string(int(i) * 5 + shift);
  }
  return table + "}";
}

// Covers each rule type, nested pipelines with boundary overrides, large constants, and failures
// that occur only in some cells, so the summed-leaf fill must match direct evaluation everywhere.
TEST(RuleLanguageTest, CompiledFormAgreesWithCellByCellEvaluation) {
  const std::string stems = names_table(true, -3);
  const std::string branches = names_table(false, 7);
  auto lookup = [](const std::string& anchor, const std::string& table, const std::string& extra = "") {
    return R"({"type":"lookup","anchor":")" + anchor + R"(","table":)" + table + extra + "}";
  };
  auto pipeline = [](const std::vector<std::string>& steps, const std::string& extra = "") {
    std::string text = R"({"type":"pipeline")" + extra + R"(,"steps":[)";
    for (std::size_t i = 0; i < steps.size(); ++i) text += (i ? "," : "") + steps[i];
    return text + "]}";
  };
  const std::string ming = R"({"type":"anchor_offset","anchor":"ming","offset":5})";
  const std::string hour_ni = R"({"type":"anchor_offset","anchor":"hour","direction":"ni","offset":-7})";
  const std::string solar_day = R"({"type":"anchor_offset","anchor":"day","boundary":"solar","offset":3})";
  const std::string gender_month =
      R"({"type":"anchor_offset","anchor":"month","direction":"gender_shun_ni","offset":2})";
  const std::string shift =
      R"({"type":"lookup_offset","anchor":"year_stem","shift_anchor":"ming","direction":"gender_shun_ni","offset":-4,"table":)" +
      stems + "}";
  const std::string bad_value = R"({"type":"constant","value":0.5})";
  // The shift rule reads ming, the year stem and gender together, so its cells depend on all
  // three.
  const std::vector<std::string> rules = {
      ming,
      hour_ni,
      gender_month,
      shift,
      R"({"type":"lookup_offset","anchor":"ming","shift_anchor":"ming","direction":-1,"table":)" + branches + "}",
      pipeline({hour_ni, solar_day}),
      pipeline({ming, gender_month, hour_ni}),
      pipeline({ming, ming, R"({"type":"constant","value":2147483647})", hour_ni, R"({"type":"constant","value":-13})"}),
      pipeline({pipeline({hour_ni}, R"(,"boundary":"solar")"), hour_ni, lookup("ziwei", branches)}),
      pipeline({shift, pipeline({lookup("ming", branches, R"(,"direction":"ni","offset":5)")})}),
      pipeline({gender_month, lookup("year_stem", stems, R"(,"direction":"gender_shun_ni","offset":9)")}),
      pipeline({}),
      // Failures: the first failing cell in cell order reports, and within it
      // the first failing leaf in evaluation order.
      pipeline({lookup("year_stem", names_table(true, 0, {"ren"})), lookup("ming", names_table(false, 0, {"zi"}))}),
      pipeline({lookup("year_stem", names_table(true, 0, {"jia"})), lookup("ming", names_table(false, 0, {"zi"}))}),
      pipeline({lookup("ming", names_table(false, 0, {"hai"})), lookup("year_stem", names_table(true, 0, {"yi"}))}),
      // Two leaves on one input: the earlier cell reports, not the later leaf.
      pipeline({lookup("ming", names_table(false, 0, {"zi"})), lookup("ming", names_table(false, 0, {"hai"}))}),
      pipeline({lookup("ming", names_table(false, 0, {"mao"})), ming, bad_value}),
      pipeline({ming, lookup("ming", R"({"zi":1,"chou":"x"})")}),
      pipeline({hour_ni, R"({"type":"lookup","anchor":"ming","direction":"up","table":{}})"}),
      pipeline({lookup("ming", names_table(false, 0, {"wu"})), R"({"type":"lookupx","anchor":"hour","table":{}})"}),
      pipeline({lookup("ming", branches), R"({"type":"lookupx","anchor":"ming","table":)" + branches + "}"}),
      pipeline({ming, R"({"type":"lookup_offset","anchor":"ming","shift_anchor":"hour","offset":1.5,"table":)" +
                          names_table(false, 0, {"si"}) + "}"}),
      R"({"type":"lookup","anchor":"year_stem","direction":"gender_shun_ni","table":)" +
          names_table(true, 0, {"geng"}) + "}",
      R"({"type":"anchor_offset","anchor":"ming","direction":1,"offset":"x"})",
  };
  // Both sides must agree on every cell, or on the identical first error message.
  for (const std::string& rule : rules) EXPECT_EQ(compiled_cells(rule), cell_by_cell(rule)) << rule;
}

// 12^4 * 10 * 5 = 20736 * 50 = 1,036,800 cells, which must compile in one pass.
TEST(RuleLanguageTest, TablesAtTheCellLimitCompileInOnePass) {
  // Four branch inputs, a stem and the bureau: 1,036,800 cells.
  const std::string rule = R"({"type":"pipeline","steps":[
      {"type":"anchor_offset","anchor":"ming","offset":1},
      {"type":"anchor_offset","anchor":"hour","direction":"ni"},
      {"type":"anchor_offset","anchor":"month","offset":-2},
      {"type":"anchor_offset","anchor":"year_branch","direction":-1,"offset":4},
      {"type":"anchor_offset","anchor":"year_stem","offset":7},
      {"type":"anchor_offset","anchor":"wuxingjv","offset":3}]})";
  // Kept as one parsed value so evaluate_rule below reads the same rule the table was compiled
  // from.
  const JsonValue json = parse_json(rule);
  const PlacementTable table = compile_rule_table(json);
  ASSERT_EQ(table.positions.size(), 1036800u);
  // Samples run from the first to the last cell; a value is recovered as cell / stride mod radix
  // for each input.
  for (const std::uint64_t cell : {0ull, 1ull, 4999ull, 123456ull, 777777ull, 1036799ull}) {
    std::vector<std::uint8_t> values(table.inputs.size());
    for (std::size_t j = 0; j < values.size(); ++j)
      values[j] = static_cast<std::uint8_t>(cell / table.strides[j] % input_source_radix(table.inputs[j]));
    const std::int32_t r = evaluate_rule(json, "lunar", table.inputs, values) % 12;
    // Same reduction as cell_by_cell: the signed remainder is moved into 0..11.
    EXPECT_EQ(table.positions[cell], r < 0 ? r + 12 : r) << cell;
  }
}

TEST(RuleLanguageTest, RefusesTablesBeyondSixtyFourBits) {
  // Every anchor under both boundaries: far more cells than 64 bits count.
  const char* anchors[] = {"wuxingjv",   "ziwei",        "tianfu",     "ming",      "body",
                           "month",      "day",          "hour",       "year_stem", "year_branch",
                           "month_stem", "month_branch", "zheng_kong", "fu_kong"};
  // Anchors whose input is the same under both boundaries are collected only once, so the repeats
  // add no cells.
  std::string steps;
  for (const char* boundary : {"lunar", "solar"})
    for (const char* anchor : anchors)
      steps += std::string(steps.empty() ? "" : ",") + R"({"type":"anchor_offset","anchor":")" + anchor +
               R"(","boundary":")" + boundary + R"("})";
  // Adds the gender input to the product as well.
  steps += R"(,{"type":"anchor_offset","anchor":"ming","direction":"gender_shun_ni"})";
  EXPECT_EQ(compile_error(R"({"type":"pipeline","steps":[)" + steps + "]}"),
            "compiled rule table size overflows size_t");
}

// Input codes for each anchor name. wuxingjv, ziwei, tianfu, ming and body read one input under
// either boundary; the others switch. shen aliases body and day_number aliases day.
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
  // The text comes back as written, with leading blank and tab kept.
  EXPECT_EQ(require_nonempty_string(parse_json(R"(" a\t")"), "x"), " a\t");  // kept as written
  // The lowest signed 32-bit value is accepted; it is written as -2147483647 - 1, and one below it
  // is refused.
  EXPECT_EQ(require_integer(parse_json("-2147483648"), "x"), -2147483647 - 1);
  EXPECT_THROW(require_integer(parse_json("-2147483649"), "x"), RuleLoadError);
  EXPECT_EQ(optional_string_field(parse_json("{}"), "type", "dflt"), "dflt");
  // A form feed is content, so this must not throw; only blanks make a text empty.
  try {
    require_nonempty_string(parse_json(R"("\f")"), "key");  // a form feed is content
  } catch (const RuleLoadError&) {
    ADD_FAILURE() << "form feed counted as blank";
  }
  try {
    // Code 29 is asked for while only 19 is listed, so the lookup fails with the fixed message.
    input_value({19}, {4}, 29);
    ADD_FAILURE() << "no error";
  } catch (const RuleLoadError& error) {
    EXPECT_STREQ(error.what(), "compiled rule is missing a required input");
  }
}

}  // namespace
}  // namespace quaven::ziwei::detail
