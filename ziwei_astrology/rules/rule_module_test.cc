#include "ziwei_astrology/rules/rule_module.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ziwei_astrology/rules/module_documents.h"
#include "ziwei_astrology/rules/rule_errors.h"

namespace quaven::ziwei {
namespace {

ZiweiRuleModule module_named(const std::string& label) {
  ZiweiModuleSource source;
  source.label = label;
  return load_json_rule_module(source);
}

std::vector<std::string> labels(const ZiweiRuleset& ruleset) {
  std::vector<std::string> result;
  for (const ZiweiRuleModule& module : ruleset.modules()) result.push_back(module.label());
  return result;
}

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
  EXPECT_EQ(normalize_module_label(" mine\t"), "mine");
  EXPECT_EQ(module_named(" mine\t").label(), "mine");
  EXPECT_EQ(error_of<RuleLoadError>([] { normalize_module_label(" \t\r\n"); }),
            "rule module label must not be empty");
  EXPECT_EQ(error_of<RuleLoadError>([] { module_named(""); }), "rule module label must not be empty");
}

TEST(RuleModuleTest, EmptyHandleIsRefused) {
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
  EXPECT_EQ(&copy.data(), &module.data());
}

TEST(RuleModuleTest, RulesetKeepsOrderAndRefusesRepeatedLabels) {
  const ZiweiRuleModule alpha = module_named("alpha");
  const ZiweiRuleset one = ZiweiRuleset::empty_ruleset().with_module(alpha);
  const ZiweiRuleset three = one.with_module(module_named("Alpha")).with_module(module_named("beta"));
  EXPECT_EQ(labels(three), (std::vector<std::string>{"alpha", "Alpha", "beta"}));  // case matters

  EXPECT_EQ(error_of<std::invalid_argument>([&] { one.with_module(alpha); }),
            "duplicate rule module label 'alpha'");
  EXPECT_EQ(error_of<std::invalid_argument>([&] { one.with_module(module_named(" alpha ")); }),
            "duplicate rule module label 'alpha'");
  EXPECT_EQ(labels(one), std::vector<std::string>{"alpha"});
  EXPECT_TRUE(ZiweiRuleset().modules().empty());
}

TEST(RuleModuleTest, ValidatingConstructorReportsTheFirstFault) {
  const ZiweiRuleModule a = module_named("a");
  const ZiweiRuleModule b = module_named("b");
  EXPECT_EQ(error_of<std::invalid_argument>([&] {
              ZiweiRuleset({a, ZiweiRuleModule(), a});
            }),
            "ruleset contains an invalid module");
  EXPECT_EQ(error_of<std::invalid_argument>([&] {
              ZiweiRuleset({a, b, a, ZiweiRuleModule()});
            }),
            "duplicate rule module label 'a'");
  EXPECT_EQ(labels(ZiweiRuleset({b, a})), (std::vector<std::string>{"b", "a"}));
}

TEST(RuleModuleTest, WithoutModuleRemovesByNormalisedLabel) {
  const ZiweiRuleset ruleset = ZiweiRuleset()
                                   .with_module(module_named("a"))
                                   .with_module(module_named("b"))
                                   .with_module(module_named("c"));
  EXPECT_EQ(labels(ruleset.without_module(" b\t")), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(labels(ruleset), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(error_of<std::invalid_argument>([&] { ruleset.without_module(" B "); }),
            "user rule module 'B' does not exist");
  EXPECT_EQ(error_of<std::invalid_argument>([] { ZiweiRuleset().without_module("a"); }),
            "user rule module 'a' does not exist");
  EXPECT_EQ(error_of<RuleLoadError>([&] { ruleset.without_module("  "); }),
            "rule module label must not be empty");
  EXPECT_TRUE(ruleset.without_module("a").without_module("b").without_module("c").modules().empty());
}

TEST(RuleModuleTest, WithJsonModuleLoadsAndAdds) {
  ZiweiModuleSource source;
  source.label = " extra ";
  source.stars_json = R"([{"key":"x","rule":{"type":"constant","value":3}}])";
  const ZiweiRuleset base = ZiweiRuleset().with_module(module_named("a"));
  const ZiweiRuleset added = base.with_json_module(source);
  EXPECT_EQ(labels(added), (std::vector<std::string>{"a", "extra"}));
  EXPECT_EQ(added.modules()[1].data().natal_placements.at("x").positions, std::vector<std::uint8_t>{3});

  EXPECT_EQ(error_of<std::invalid_argument>([&] { added.with_json_module(source); }),
            "duplicate rule module label 'extra'");
  source.label = "bad";
  source.stars_json = "{}";
  EXPECT_EQ(error_of<RuleLoadError>([&] { base.with_json_module(source); }), "starsJson must be an array");
  EXPECT_EQ(labels(base), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace quaven::ziwei
