#include "ziwei_astrology/rules/rule_errors.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace quaven::ziwei {
namespace {

TEST(RuleLoadErrorTest, ThreePartFormJoinsWithColonAndBlank) {
  EXPECT_STREQ(RuleLoadError("a.toml", "format_version", "abc").what(), "a.toml: format_version: abc");
  // Empty parts keep both separators; nothing is trimmed.
  EXPECT_STREQ(RuleLoadError("", "", "").what(), ": : ");
  EXPECT_STREQ(RuleLoadError(" f ", "k", "m ").what(), " f : k: m ");
}

TEST(RuleLoadErrorTest, OneArgumentFormKeepsTextUnchanged) {
  EXPECT_STREQ(RuleLoadError("p.toml: x: y").what(), "p.toml: x: y");
}

TEST(RuleLoadErrorTest, FileNotFoundIsCaughtAsRuleLoadError) {
  try {
    throw RuleFileNotFoundError("TOML file not found 'x.toml'");
  } catch (const RuleLoadError& error) {
    EXPECT_STREQ(error.what(), "TOML file not found 'x.toml'");
    EXPECT_NE(dynamic_cast<const RuleFileNotFoundError*>(&error), nullptr);
    return;
  }
  FAIL() << "not caught";
}

RuleLoadError prefixed(const char* text) { return RuleLoadError(std::string("p.toml: ") + text); }

TEST(RunGuardedTest, ReturnsTheOperationsResult) {
  EXPECT_EQ(detail::run_guarded([] { return 7; }, prefixed), 7);
}

TEST(RunGuardedTest, WrapsForeignStandardExceptions) {
  try {
    detail::run_guarded([]() -> int { throw std::out_of_range("key not found"); }, prefixed);
    FAIL();
  } catch (const RuleLoadError& error) {
    EXPECT_STREQ(error.what(), "p.toml: key not found");
  }
}

TEST(RunGuardedTest, RuleErrorsPassUnchanged) {
  try {
    detail::run_guarded([]() -> int { throw RuleFileNotFoundError("TOML file not found 's.toml'"); }, prefixed);
    FAIL();
  } catch (const RuleFileNotFoundError& error) {
    EXPECT_STREQ(error.what(), "TOML file not found 's.toml'");
  }
  try {
    detail::run_guarded([]() -> int { throw RuleLoadError("s.toml", "k", "m"); }, prefixed);
    FAIL();
  } catch (const RuleLoadError& error) {
    EXPECT_STREQ(error.what(), "s.toml: k: m");
  }
}

TEST(RunGuardedTest, OutOfMemoryAndForeignObjectsPassUnchanged) {
  EXPECT_THROW(detail::run_guarded([]() -> int { throw std::bad_alloc(); }, prefixed), std::bad_alloc);
  EXPECT_THROW(detail::run_guarded([]() -> int { throw 42; }, prefixed), int);
}

}  // namespace
}  // namespace quaven::ziwei
