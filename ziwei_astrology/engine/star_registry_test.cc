/*
 * Tests for StarRegistry: ids are handed out in the order stars are added, and lookups go by key,
 * byte for byte. Each refusal has a set exception type and text, and leaves the size and
 * fingerprint as they were. The fingerprint takes in each entry's fields and its order. Copies
 * share nothing. Refusal texts are read through thrown_text, which returns a marker string when
 * the exception is missing or of another type.
 */
#include "ziwei_astrology/engine/star_registry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ziwei_astrology/engine/testing/fixtures.h"

namespace quaven::ziwei {
namespace {

using testing::thrown_text;

// Each add returns the next id (0, then 1), and entry_at gives back the stored key, category and
// natal flag. find_star_id writes the id through its pointer only on success.
TEST(StarRegistry, IdsFollowRegistrationOrder) {
  StarRegistry r;
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(r.add_star("ziwei", kCategoryMajor, true), 0);
  EXPECT_EQ(r.add_star("liu_lu", kCategoryOther, false), 1);
  EXPECT_EQ(r.size(), 2u);
  EXPECT_FALSE(r.empty());
  const StarEntry& e = r.entry_at(1);
  EXPECT_EQ(e.key, "liu_lu");
  EXPECT_EQ(e.category, kCategoryOther);
  EXPECT_FALSE(e.is_natal);

  StarId id = kNoStar;
  ASSERT_TRUE(r.find_star_id("liu_lu", &id));
  EXPECT_EQ(id, 1);
}

// The category is stored as given, with no range check, so 200 reads back as 200. set_category
// replaces it in place.
TEST(StarRegistry, CategoryIsStoredUnchecked) {
  StarRegistry r;
  r.add_star("x", 200, true);
  EXPECT_EQ(r.entry_at(0).category, 200);
  r.set_category(0, kCategoryBad);
  EXPECT_EQ(r.entry_at(0).category, kCategoryBad);
}

TEST(StarRegistry, RefusalsHaveExactTextsAndChangeNothing) {
  StarRegistry r;
  r.add_star("ziwei", kCategoryMajor, true);
  // This is taken after the first star, so the refused adds below must leave it unchanged.
  const std::uint64_t before = r.fingerprint();

  EXPECT_EQ(thrown_text<std::invalid_argument>([&] { r.add_star("", kCategoryMajor, true); }),
            "star key must not be empty");
  // The duplicate is refused by key alone, even though the category and natal flag differ from the
  // stored entry's.
  EXPECT_EQ(thrown_text<std::invalid_argument>([&] { r.add_star("ziwei", kCategoryLucky, false); }),
            "duplicate star key: ziwei");
  EXPECT_EQ(r.size(), 1u);
  EXPECT_EQ(r.fingerprint(), before);
  EXPECT_EQ(r.entry_at(0).category, kCategoryMajor);

  // Keys compare byte for byte.
  EXPECT_EQ(r.add_star("Ziwei", kCategoryMajor, true), 1);
  // A leading space makes a distinct key, so this gets id 2.
  EXPECT_EQ(r.add_star(" ziwei", kCategoryMajor, true), 2);
}

TEST(StarRegistry, KeysWithALineFeedAreRefusedAndChangeNothing) {
  // A line feed ends the star key in a variant key, so a key holding one
  // could reach another star's variants.
  StarRegistry r;
  r.add_star("ziwei", kCategoryMajor, true);
  const std::uint64_t before = r.fingerprint();
  // The last key is built with an explicit length of 3, so the bytes after the embedded NUL stay
  // in the string and the line feed still has to be found.
  const std::vector<std::string> keys = {"\n", "ziwei\nx", "\nziwei", "ziwei\n", "a\nb\nc", std::string("x\0\n", 3)};
  for (const std::string& key : keys) {
    SCOPED_TRACE(::testing::PrintToString(key));
    EXPECT_EQ(thrown_text<std::invalid_argument>([&] { r.add_star(key, kCategoryMinor, false); }),
              "star key must not contain a line feed");
    // 77 is not a valid id here, so the check after a failed lookup shows the out value was not
    // written.
    StarId id = 77;
    EXPECT_FALSE(r.find_star_id(key, &id));
    EXPECT_EQ(id, 77);
  }
  EXPECT_EQ(r.size(), 1u);
  EXPECT_EQ(r.fingerprint(), before);

  // Only the line feed: other control bytes stay ordinary key bytes.
  EXPECT_EQ(r.add_star("ziwei\rx", kCategoryMinor, true), 1);
  EXPECT_EQ(r.add_star("ziwei\tx", kCategoryMinor, true), 2);
  EXPECT_EQ(r.add_star("ziwei\vx", kCategoryMinor, true), 3);
}

// 65535 stars take ids 0 through 65534. The next one would get id 65535, the value the test name
// calls the StarId sentinel, so it is refused with overflow_error and nothing is stored.
TEST(StarRegistry, FullRegistryRefusesTheStarIdSentinel) {
  StarRegistry r;
  for (int i = 0; i < 65534; ++i) r.add_star("s" + std::to_string(i), kCategoryMinor, true);
  EXPECT_EQ(r.add_star("last", kCategoryMinor, true), 65534);
  EXPECT_EQ(thrown_text<std::overflow_error>([&] { r.add_star("one_more", kCategoryMinor, true); }),
            "star registry exceeds the StarId range");
  EXPECT_EQ(r.size(), 65535u);
  StarId id = 0;
  EXPECT_FALSE(r.find_star_id("one_more", &id));
  // Duplicates are still reported as such when full.
  EXPECT_EQ(thrown_text<std::invalid_argument>([&] { r.add_star("last", kCategoryMinor, true); }),
            "duplicate star key: last");
}

// A null out pointer makes even a known key report false. Lookups are case-sensitive, and a failed
// lookup leaves the out value as it was.
TEST(StarRegistry, FindStarIdNeverStoresOnFailure) {
  StarRegistry r;
  r.add_star("ziwei", kCategoryMajor, true);
  EXPECT_FALSE(r.find_star_id("ziwei", nullptr));
  StarId id = 77;
  EXPECT_FALSE(r.find_star_id("tianji", &id));
  EXPECT_FALSE(r.find_star_id("ZIWEI", &id));
  EXPECT_EQ(id, 77);
}

// All three calls expect out_of_range with the bare text "vector": reading past the end, setting a
// category past the end, and reading index 0 of an empty registry.
TEST(StarRegistry, IdsOutOfRangeThrowVector) {
  StarRegistry r;
  r.add_star("ziwei", kCategoryMajor, true);
  EXPECT_EQ(thrown_text<std::out_of_range>([&] { r.entry_at(1); }), "vector");
  EXPECT_EQ(thrown_text<std::out_of_range>([&] { r.set_category(1, 0); }), "vector");
  EXPECT_EQ(thrown_text<std::out_of_range>([&] { StarRegistry().entry_at(0); }), "vector");
}

TEST(StarRegistry, FingerprintKnownValue) {
  StarRegistry r;
  // An empty registry hashes nothing, so its fingerprint is the start value itself.
  EXPECT_EQ(r.fingerprint(), kRegistryFingerprintStart);
  r.add_star("ziwei", 0, true);
  r.add_star("liu_lu", 5, false);
  // Per entry: category, scope, key bytes, 0xFF; FNV-1a steps from the start value.
  EXPECT_EQ(r.fingerprint(), 0x5e09ade44fa17557ULL);
}

// Each fingerprint below changes one thing from base: the order of the entries, the natal flag,
// the category, where the key bytes split, or how many entries there are. The separator after each
// key is what tells "ab","c" apart from "a","bc".
TEST(StarRegistry, FingerprintTellsRegistriesApart) {
  struct Star {
    const char* key;
    StarCategory category;
    bool natal;
  };
  auto fp = [](std::initializer_list<Star> stars) {
    StarRegistry r;
    for (const Star& s : stars) r.add_star(s.key, s.category, s.natal);
    return r.fingerprint();
  };
  const std::uint64_t base = fp({{"ab", 0, true}, {"c", 0, true}});
  EXPECT_EQ(base, fp({{"ab", 0, true}, {"c", 0, true}}));
  EXPECT_NE(base, fp({{"c", 0, true}, {"ab", 0, true}}));   // order
  EXPECT_NE(base, fp({{"ab", 0, false}, {"c", 0, true}}));  // scope
  EXPECT_NE(base, fp({{"ab", 1, true}, {"c", 0, true}}));   // category
  EXPECT_NE(base, fp({{"a", 0, true}, {"bc", 0, true}}));   // key boundary
  EXPECT_NE(base, fp({{"ab", 0, true}}));
}

// A copy holds its own entries. A star added to merged stays out of base, while merged keeps
// base's star at id 0.
TEST(StarRegistry, CopiesAreIndependent) {
  StarRegistry base;
  base.add_star("ziwei", kCategoryMajor, true);
  StarRegistry merged = base;
  EXPECT_EQ(merged.add_star("extra", kCategoryOther, true), 1);
  EXPECT_EQ(base.size(), 1u);
  StarId id = 0;
  EXPECT_FALSE(base.find_star_id("extra", &id));
  ASSERT_TRUE(merged.find_star_id("ziwei", &id));
  EXPECT_EQ(id, 0);
}

}  // namespace
}  // namespace quaven::ziwei
