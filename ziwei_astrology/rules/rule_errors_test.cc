/*
 * Checks the rule error types and run_guarded: the three-part message format, NUL bytes that
 * message() keeps but what() cuts, nothrow copying, and which exceptions run_guarded wraps or lets
 * pass.
 */
#include "ziwei_astrology/rules/rule_errors.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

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

// Catching by the base and then checking the dynamic type shows that the subclass keeps both its
// identity and its text.
TEST(RuleLoadErrorTest, FileNotFoundIsCaughtAsRuleLoadError) {
  try {
    throw RuleFileNotFoundError("TOML file not found 'x.toml'");
  } catch (const RuleLoadError& error) {
    EXPECT_STREQ(error.what(), "TOML file not found 'x.toml'");
    EXPECT_NE(dynamic_cast<const RuleFileNotFoundError*>(&error), nullptr);
    return;
  }
  // Reached only if nothing was thrown.
  FAIL() << "not caught";
}

TEST(RuleLoadErrorTest, MessageKeepsNulBytesThatWhatStopsAt) {
  const std::string nul("a\0b", 3);
  EXPECT_EQ(RuleLoadError(nul).message(), nul);
  // The NUL bytes survive on both sides of the joined form.
  EXPECT_EQ(RuleLoadError(nul, "k", nul).message(), nul + ": k: " + nul);
  // what() is a C string, so it stops at the NUL in the file part and yields just "a".
  EXPECT_STREQ(RuleLoadError(nul, "k", "m").what(), "a");
  EXPECT_EQ(RuleFileNotFoundError(nul).message(), nul);
  // Thrown and caught by value without a chance to throw while copying.
  static_assert(std::is_nothrow_copy_constructible_v<RuleLoadError>);
  static_assert(std::is_nothrow_copy_constructible_v<detail::WholeTextError>);
}

// The replacement used by the run_guarded tests: it prefixes the text and builds a one-argument
// RuleLoadError.
RuleLoadError prefixed(const std::string& text) { return RuleLoadError("p.toml: " + text); }

TEST(RunGuardedTest, ReturnsTheOperationsResult) {
  // When no exception occurs, run_guarded returns what the operation returned.
  EXPECT_EQ(detail::run_guarded([] { return 7; }, prefixed), 7);
}

TEST(RunGuardedTest, WrapsForeignStandardExceptions) {
  try {
    detail::run_guarded([]() -> int { throw std::out_of_range("key not found"); }, prefixed);
    FAIL();
  } catch (const RuleLoadError& error) {
    // The std::out_of_range text is rebuilt by `prefixed` into a RuleLoadError.
    EXPECT_STREQ(error.what(), "p.toml: key not found");
  }
}

TEST(RunGuardedTest, WrappingKeepsTheWholeTextOfAWholeTextError) {
  // An 8-byte path with a NUL at index 1. The check uses message() because what() would end at the
  // NUL.
  const std::string path("a\0b.toml", 8);
  try {
    detail::run_guarded([&]() -> int { throw detail::WholeTextError("failed to open '" + path + "'"); }, prefixed);
    FAIL();
  } catch (const RuleLoadError& error) {
    EXPECT_EQ(error.message(), "p.toml: failed to open '" + path + "'");
  }
}

TEST(RunGuardedTest, RuleErrorsPassUnchanged) {
  try {
    detail::run_guarded([]() -> int { throw RuleFileNotFoundError("TOML file not found 's.toml'"); }, prefixed);
    FAIL();
  } catch (const RuleFileNotFoundError& error) {
    // The derived type survives, so no second file part is added.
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
  // A thrown int matches no handler and leaves run_guarded unchanged.
  EXPECT_THROW(detail::run_guarded([]() -> int { throw 42; }, prefixed), int);
}

}  // namespace
}  // namespace quaven::ziwei
