/*
 * Tests label trimming and normalisation, the empty module handle, shared handles, and how
 * rulesets keep order, refuse repeated labels and remove modules. Every module is loaded from a
 * source that has only a label, so each test varies the label alone. Three ways of building a
 * ruleset are compared: from a whole list, by copying it at each step, and by growing it in place.
 * In each of them the first fault in list order is the one reported. A refused call must leave the
 * ruleset as it was.
 */
#include "ziwei_astrology/rules/rule_module.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ziwei_astrology/rules/module_documents.h"
#include "ziwei_astrology/rules/rule_errors.h"

namespace quaven::ziwei {
namespace {

ZiweiRuleModule module_named(const std::string& label) {
  // The five document texts stay empty, which the loader treats as absent, so the module has a
  // label and no rules.
  ZiweiModuleSource source;
  source.label = label;
  return load_json_rule_module(source);
}

std::vector<std::string> labels(const ZiweiRuleset& ruleset) {
  std::vector<std::string> result;
  // Labels come back in ruleset order, so the tests can compare them with the order in which
  // modules were added.
  for (const ZiweiRuleModule& module : ruleset.modules()) result.push_back(module.label());
  return result;
}

// Returns what() of the expected exception type, or "(no error)" when the call returns normally.
// An exception of any other type escapes and fails the test.
template <typename Exception, typename Operation>
std::string error_of(Operation&& operation) {
  try {
    operation();
  } catch (const Exception& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(RuleModuleTest, TrimsOnlyTheFourAsciiBlanks) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  // The NUL cases use the length-taking string constructor, so the embedded NUL is kept instead of
  // ending the literal. Form feed, vertical tab, NUL and 0xA0 survive trimming.
  const std::vector<Case> cases = {
      {" label\t", "label"},
      {"\r\n a b \n\r", "a b"},
      {" \t\r\n", ""},
      {"", ""},
      {"\f a", "\f a"},
      {"a\v", "a\v"},
      {std::string("\0a ", 3), std::string("\0a", 2)},
      {"\xA0x\xA0", "\xA0x\xA0"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_ascii_space(c.text), c.trimmed);
}

TEST(RuleModuleTest, LabelsAreNormalisedAndNeverBlank) {
  // Both the free function and the loader normalise the label, and both refuse an empty or
  // all-blank label with RuleLoadError.
  EXPECT_EQ(normalize_module_label(" mine\t"), "mine");
  EXPECT_EQ(module_named(" mine\t").label(), "mine");
  EXPECT_EQ(error_of<RuleLoadError>([] { normalize_module_label(" \t\r\n"); }),
            "rule module label must not be empty");
  EXPECT_EQ(error_of<RuleLoadError>([] { module_named(""); }), "rule module label must not be empty");
}

TEST(RuleModuleTest, EmptyHandleIsRefused) {
  // A default-constructed handle is invalid. Its accessors throw logic_error, while with_module
  // rejects it with invalid_argument before reading its label.
  const ZiweiRuleModule empty;
  EXPECT_FALSE(empty.valid());
  EXPECT_EQ(error_of<std::logic_error>([&] { empty.label(); }), "ZiweiRuleModule is not initialized");
  EXPECT_EQ(error_of<std::logic_error>([&] { empty.data(); }), "ZiweiRuleModule is not initialized");
  EXPECT_EQ(error_of<std::invalid_argument>([&] { ZiweiRuleset().with_module(empty); }),
            "rule module is not initialized");
  EXPECT_TRUE(module_named("m").valid());
}

TEST(RuleModuleTest, CopiesShareOneModule) {
  const ZiweiRuleModule module = module_named("m");
  const ZiweiRuleModule copy = module;  // NOLINT(performance-unnecessary-copy-initialization)
  // Copying a handle shares the loaded data, so both copies return the same address from data().
  EXPECT_EQ(&copy.data(), &module.data());
}

TEST(RuleModuleTest, RulesetKeepsOrderAndRefusesRepeatedLabels) {
  const ZiweiRuleModule alpha = module_named("alpha");
  const ZiweiRuleset one = ZiweiRuleset::empty_ruleset().with_module(alpha);
  // "alpha" and "Alpha" live side by side because labels compare byte for byte.
  const ZiweiRuleset three = one.with_module(module_named("Alpha")).with_module(module_named("beta"));
  EXPECT_EQ(labels(three), (std::vector<std::string>{"alpha", "Alpha", "beta"}));  // case matters

  EXPECT_EQ(error_of<std::invalid_argument>([&] { one.with_module(alpha); }),
            "duplicate rule module label 'alpha'");
  // Loading trims " alpha " to "alpha", so it clashes with the module already present.
  EXPECT_EQ(error_of<std::invalid_argument>([&] { one.with_module(module_named(" alpha ")); }),
            "duplicate rule module label 'alpha'");
  // The refused calls worked on copies, so one still holds only "alpha".
  EXPECT_EQ(labels(one), std::vector<std::string>{"alpha"});
  EXPECT_TRUE(ZiweiRuleset().modules().empty());
}

TEST(RuleModuleTest, ValidatingConstructorReportsTheFirstFault) {
  const ZiweiRuleModule a = module_named("a");
  const ZiweiRuleModule b = module_named("b");
  // The empty handle comes before the repeated a, so validity is reported first.
  EXPECT_EQ(error_of<std::invalid_argument>([&] {
              ZiweiRuleset({a, ZiweiRuleModule(), a});
            }),
            "ruleset contains an invalid module");
  // Here the repeated a comes before the empty handle, so the duplicate is reported.
  EXPECT_EQ(error_of<std::invalid_argument>([&] {
              ZiweiRuleset({a, b, a, ZiweiRuleModule()});
            }),
            "duplicate rule module label 'a'");
  EXPECT_EQ(labels(ZiweiRuleset({b, a})), (std::vector<std::string>{"b", "a"}));
}

// Modules "m0" .. "m<count - 1>".
std::vector<ZiweiRuleModule> numbered_modules(int count) {
  std::vector<ZiweiRuleModule> modules;
  for (int i = 0; i < count; ++i) modules.push_back(module_named("m" + std::to_string(i)));
  return modules;
}

TEST(RuleModuleTest, ManyModulesRefuseTheFirstRepeatedLabelInListOrder) {
  // Each case appends labels after 2,000 numbered modules and expects the message for the first
  // repeated label in list order.
  const std::vector<ZiweiRuleModule> numbered = numbered_modules(2000);
  struct Case {
    const char* name;
    std::vector<std::string> after;  // labels added after the 2,000; "" is an empty handle
    std::string message;
  };
  const std::vector<Case> cases = {
      {"one repeat late in the list", {"x", "m1500", "y"}, "duplicate rule module label 'm1500'"},
      {"the last label repeated", {"m1999"}, "duplicate rule module label 'm1999'"},
      // The first repeat in list order, not the one whose original came first.
      {"two repeats", {"m1700", "m5"}, "duplicate rule module label 'm1700'"},
      {"a repeat among the added", {"x", "y", "x", "m0"}, "duplicate rule module label 'x'"},
      {"blanks do not make a label new", {" m42\t"}, "duplicate rule module label 'm42'"},
      {"a repeat before an empty handle", {"m9", ""}, "duplicate rule module label 'm9'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ZiweiRuleModule> list = numbered;
    // An empty string in after becomes a default handle, so a case can place an empty handle after
    // a repeat.
    for (const std::string& label : c.after) list.push_back(label.empty() ? ZiweiRuleModule() : module_named(label));

    // First path: the validating constructor over the whole list.
    EXPECT_EQ(error_of<std::invalid_argument>([&] { ZiweiRuleset{list}; }), c.message);
    // On copies of the 2,000, and module by module in place as the context
    // builder adds them.
    EXPECT_EQ(error_of<std::invalid_argument>([&] {
                ZiweiRuleset ruleset(numbered);
                // Second path: ruleset is an lvalue here, so each call copies it through the
                // const& overload before adding.
                for (std::size_t i = numbered.size(); i < list.size(); ++i) ruleset = ruleset.with_module(list[i]);
              }),
              c.message);
    // Third path: the rvalue overload grows one ruleset in place, and added counts the modules
    // accepted before the throw.
    ZiweiRuleset in_place;
    std::size_t added = 0;
    EXPECT_EQ(error_of<std::invalid_argument>([&] {
                for (const ZiweiRuleModule& module : list) {
                  in_place = std::move(in_place).with_module(module);
                  ++added;
                }
              }),
              c.message);
    // The refused call left the ruleset as it was.
    ASSERT_EQ(in_place.modules().size(), added);
    // Comparing data addresses shows the kept handles are the same ones from the list, in the same
    // order.
    for (std::size_t i = 0; i < added; ++i) EXPECT_EQ(&in_place.modules()[i].data(), &list[i].data());
  }
  // The empty handle precedes the repeat of m3, and the constructor checks validity before labels,
  // so the invalid module is reported.
  EXPECT_EQ(error_of<std::invalid_argument>([&] {
              std::vector<ZiweiRuleModule> list = numbered;
              list.push_back(ZiweiRuleModule());
              list.push_back(numbered[3]);
              ZiweiRuleset{list};
            }),
            "ruleset contains an invalid module");
  // With no fault present, all 2,000 modules are kept in order.
  EXPECT_EQ(labels(ZiweiRuleset(numbered)).back(), "m1999");
}

TEST(RuleModuleTest, EachRulesetKnowsOnlyItsOwnLabels) {
  // Copies, moves and removals must each leave a ruleset whose label set matches its own modules.
  const ZiweiRuleModule a = module_named("a"), b = module_named("b"), c = module_named("c");
  const ZiweiRuleset base = ZiweiRuleset().with_module(a).with_module(b);
  ZiweiRuleset copy = base;
  // Moving from copy grows copy's storage. base is unaffected, as the next check shows by adding c
  // to it without a clash.
  const ZiweiRuleset grown = std::move(copy).with_module(c);
  EXPECT_EQ(labels(grown), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(labels(base.with_module(c)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(error_of<std::invalid_argument>([&] { grown.with_module(c); }), "duplicate rule module label 'c'");
  // A removed label may come back; the others still may not.
  const ZiweiRuleset without_b = grown.without_module("b");
  // Removing b frees its label, and b added again goes to the end.
  EXPECT_EQ(labels(without_b.with_module(b)), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(error_of<std::invalid_argument>([&] { without_b.with_module(a); }), "duplicate rule module label 'a'");
  // A copy outlives the ruleset it came from with its labels intact.
  std::unique_ptr<ZiweiRuleset> original = std::make_unique<ZiweiRuleset>(ZiweiRuleset({module_named("x")}));
  // The label views point into module data that the copied handles keep alive, so kept still
  // refuses "x" after the original is destroyed.
  const ZiweiRuleset kept = *original;
  original.reset();
  EXPECT_EQ(error_of<std::invalid_argument>([&] { kept.with_module(module_named("x")); }),
            "duplicate rule module label 'x'");
}

TEST(RuleModuleTest, WithoutModuleRemovesByNormalisedLabel) {
  const ZiweiRuleset ruleset = ZiweiRuleset()
                                   .with_module(module_named("a"))
                                   .with_module(module_named("b"))
                                   .with_module(module_named("c"));
  EXPECT_EQ(labels(ruleset.without_module(" b\t")), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(labels(ruleset), (std::vector<std::string>{"a", "b", "c"}));
  // The argument is trimmed but keeps its case, so " B " becomes "B" and matches nothing.
  EXPECT_EQ(error_of<std::invalid_argument>([&] { ruleset.without_module(" B "); }),
            "user rule module 'B' does not exist");
  EXPECT_EQ(error_of<std::invalid_argument>([] { ZiweiRuleset().without_module("a"); }),
            "user rule module 'a' does not exist");
  // An all-blank argument fails in normalisation with RuleLoadError before any lookup.
  EXPECT_EQ(error_of<RuleLoadError>([&] { ruleset.without_module("  "); }),
            "rule module label must not be empty");
  // Each removal returns a new ruleset, so chaining three removals empties the result while
  // ruleset keeps its three modules.
  EXPECT_TRUE(ruleset.without_module("a").without_module("b").without_module("c").modules().empty());
}

TEST(RuleModuleTest, WithJsonModuleLoadsAndAdds) {
  ZiweiModuleSource source;
  source.label = " extra ";
  // A constant rule with value 3 loads as a placement table with the single position 3.
  source.stars_json = R"([{"key":"x","rule":{"type":"constant","value":3}}])";
  const ZiweiRuleset base = ZiweiRuleset().with_module(module_named("a"));
  const ZiweiRuleset added = base.with_json_module(source);
  EXPECT_EQ(labels(added), (std::vector<std::string>{"a", "extra"}));
  EXPECT_EQ(added.modules()[1].data().natal_placements.at("x").positions, std::vector<std::uint8_t>{3});

  EXPECT_EQ(error_of<std::invalid_argument>([&] { added.with_json_module(source); }),
            "duplicate rule module label 'extra'");
  source.label = "bad";
  source.stars_json = "{}";
  // A stars document that is an object fails to load, and base keeps only "a".
  EXPECT_EQ(error_of<RuleLoadError>([&] { base.with_json_module(source); }), "starsJson must be an array");
  EXPECT_EQ(labels(base), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace quaven::ziwei
