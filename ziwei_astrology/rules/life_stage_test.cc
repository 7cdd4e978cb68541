/*
 * Tests is_life_stage_key and validate_life_stage_variants. Keys have to match exactly. Any option
 * used by a life-stage star has to cover all twelve stages, while other stars' options are free.
 * Lookalike star names are not counted. The option is everything after the first line feed, and a
 * key without a feed is refused. add_all_stages and check build the variant maps and turn refusals
 * into comparable strings.
 */
#include "ziwei_astrology/rules/life_stage.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "ziwei_astrology/rules/catalog_snapshot.h"
#include "ziwei_astrology/rules/rule_errors.h"

namespace quaven::ziwei {
namespace {

using Variants = std::unordered_map<std::string, PlacementTable>;

// Case changes, added spaces, suffixes, the empty key, another star and "bin" (a prefix of "bing")
// are all refused.
TEST(LifeStageKeyTest, MatchesTheTwelveKeysExactly) {
  for (std::string_view key : kLifeStageKeys) EXPECT_TRUE(is_life_stage_key(key)) << key;
  for (const char* key : {"Changsheng", "changsheng12", " changsheng", "changsheng ", "", "ziwei", "bin"})
    EXPECT_FALSE(is_life_stage_key(key)) << key;
}

// Adds one default table per life-stage key under the given option.
void add_all_stages(Variants& variants, const std::string& option) {
  for (std::string_view stage : kLifeStageKeys) variants[make_variant_key(stage, option)] = PlacementTable();
}

// Returns the RuleLoadError text or "ok". Any other exception escapes and fails the test.
std::string check(const Variants& variants) {
  try {
    validate_life_stage_variants("p.toml", variants);
  } catch (const RuleLoadError& error) {
    return error.what();
  }
  return "ok";
}

TEST(ValidateLifeStageVariantsTest, EveryOptionOfAStageMustCoverAllTwelve) {
  Variants variants;
  EXPECT_EQ(check(variants), "ok");  // no life-stage variant at all
  add_all_stages(variants, "option1");
  // operator[] inserts a default table. Only the key matters to the validation.
  variants[make_variant_key("ziwei", "option1")];
  variants[make_variant_key("ziwei", "other")];  // options of other stars are free
  EXPECT_EQ(check(variants), "ok");

  variants[make_variant_key("changsheng", "option2")];
  EXPECT_EQ(check(variants), "p.toml: placements: option 'option2' must define every one of the 12 life stages");
  add_all_stages(variants, "option2");
  EXPECT_EQ(check(variants), "ok");
}

TEST(ValidateLifeStageVariantsTest, LookalikeKeysAreNotCounted) {
  Variants variants;
  for (std::size_t i = 1; i < kLifeStageKeys.size(); ++i)
    variants[make_variant_key(kLifeStageKeys[i], "option1")];
  // Only the 11 real stages under "option1" are counted; "Changsheng" and "changsheng12" add
  // nothing, so the count stays short of 12.
  variants[make_variant_key("Changsheng", "option1")];
  variants[make_variant_key("changsheng12", "option1")];
  EXPECT_EQ(check(variants), "p.toml: placements: option 'option1' must define every one of the 12 life stages");
}

TEST(ValidateLifeStageVariantsTest, OptionTextAfterTheFirstFeedIsTheOption) {
  Variants variants;
  // The split happens at the first feed, so all twelve keys share the option "a\nb" and the check
  // passes.
  add_all_stages(variants, "a\nb");  // an option may itself hold a line feed
  EXPECT_EQ(check(variants), "ok");
  // An empty option is a separate option with one stage, so its message quotes ''.
  variants[make_variant_key("muyu", "")];
  EXPECT_EQ(check(variants), "p.toml: placements: option '' must define every one of the 12 life stages");
}

TEST(ValidateLifeStageVariantsTest, KeyWithoutFeedIsMalformed) {
  Variants variants;
  // A raw key with no feed cannot be split and is refused before any counting.
  variants["changsheng"];
  EXPECT_EQ(check(variants), "p.toml: placements: internal longevity variant key is malformed");
}

}  // namespace
}  // namespace quaven::ziwei
