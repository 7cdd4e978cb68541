/*
 * Exercises DynamicBitset through its public interface: word arithmetic, construction, single-bit
 * access with its out_of_range text, resizing, the binary operations with their invalid_argument
 * text, equality, the moved-from state and the separate FlowStarSets type. The second group
 * repeats copies, moves and resizes over sizes on both sides of a word and of the 256-bit inline
 * limit. It checks them against every_third patterns, so bits that move between inline and heap
 * storage are checked one by one.
 */
#include "ziwei_astrology/engine/dynamic_bitset.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "ziwei_astrology/engine/testing/fixtures.h"

namespace quaven::ziwei {
namespace {

// The exact messages the two exceptions must carry; each check compares the whole text.
constexpr const char* kPositionText = "DynamicBitset position is outside its bit count";
constexpr const char* kSizeText = "DynamicBitset operands have different sizes";

using testing::thrown_text;

TEST(DynamicBitset, WordCountAndLowMask) {
  EXPECT_EQ(DynamicBitset::word_count(0), 0u);
  EXPECT_EQ(DynamicBitset::word_count(1), 1u);
  EXPECT_EQ(DynamicBitset::word_count(64), 1u);
  EXPECT_EQ(DynamicBitset::word_count(65), 2u);
  // n - 1 is divided before one is added, so the largest n gives (2^64 - 2) / 64 + 1 = 2^58
  // without overflow.
  EXPECT_EQ(DynamicBitset::word_count(~std::uint64_t{0}), std::uint64_t{1} << 58);
  EXPECT_EQ(DynamicBitset::low_mask(0), 0u);
  EXPECT_EQ(DynamicBitset::low_mask(6), 0x3Fu);
  EXPECT_EQ(DynamicBitset::low_mask(63), 0x7FFFFFFFFFFFFFFFu);
  EXPECT_EQ(DynamicBitset::low_mask(64), ~std::uint64_t{0});
  // Any n of 64 or more gives all ones instead of an out-of-range shift.
  EXPECT_EQ(DynamicBitset::low_mask(200), ~std::uint64_t{0});
}

TEST(DynamicBitset, FilledConstructorClearsTrailingBits) {
  const DynamicBitset s(70, true);
  ASSERT_EQ(s.words().size(), 2u);
  EXPECT_EQ(s.words()[0], ~std::uint64_t{0});
  // 70 % 64 = 6 bits remain in word 1, so it holds 0x3F.
  EXPECT_EQ(s.words()[1], 0x3Fu);
  EXPECT_EQ(s.count(), 70u);
  EXPECT_TRUE(s.test(69));
  EXPECT_EQ(thrown_text<std::out_of_range>([&] { s.test(70); }), kPositionText);

  // A size that is a multiple of 64 has no trailing bits, so the last word stays full.
  const DynamicBitset full(128, true);
  EXPECT_EQ(full.words()[1], ~std::uint64_t{0});
  EXPECT_EQ(full.count(), 128u);
}

TEST(DynamicBitset, SingleBitsAndPositionErrors) {
  DynamicBitset s(65, false);
  s.set(0).set(64).set(3);
  // Bits 0 and 3 give 0x9; bit 64 is bit 0 of word 1.
  EXPECT_EQ(s.words()[0], 0x9u);
  EXPECT_EQ(s.words()[1], 0x1u);
  s.reset(3);
  EXPECT_FALSE(s.test(3));
  EXPECT_EQ(s.count(), 2u);
  // Even the largest position throws, so p / 64 never indexes past the words.
  for (auto op : std::initializer_list<std::function<void()>>{
           [&] { s.set(65); }, [&] { s.reset(65); }, [&] { s.test(65); }, [&] { s.check_position(65); },
           [&] { s.set(~std::uint64_t{0}); }}) {
    EXPECT_EQ(thrown_text<std::out_of_range>(op), kPositionText);
  }
  // The last valid position is size - 1 = 64.
  EXPECT_NO_THROW(s.check_position(64));
  EXPECT_EQ(s.count(), 2u);
  s.reset();
  EXPECT_EQ(s.size(), 65u);
  EXPECT_TRUE(s.none());
}

TEST(DynamicBitset, ResizeKeepsOldBitsAndFillsNewOnes) {
  DynamicBitset s(70, true);
  // 130 bits need three words, and word 2 holds 130 % 64 = 2 bits, 0x3.
  s.resize(130, true);
  EXPECT_EQ(s.count(), 130u);
  EXPECT_EQ(s.words().size(), 3u);
  EXPECT_EQ(s.words()[2], 0x3u);
  // Shrinking to 3 bits leaves only 0b111 in the single word.
  s.resize(3, false);
  ASSERT_EQ(s.words().size(), 1u);
  EXPECT_EQ(s.words()[0], 7u);

  // Growing with true fills the spare bits of the old last word.
  DynamicBitset t(5, false);
  t.set(1);
  t.resize(10, true);
  // Bit 1 is kept and bits 5 to 9 are new: 0x2 | 0x3E0 = 0x3E2.
  EXPECT_EQ(t.words()[0], 0x3E2u);
  // Growing with false leaves them clear; a word boundary in between.
  DynamicBitset u(64, true);
  u.resize(70, false);
  EXPECT_EQ(u.words()[1], 0u);
  // The old size 70 leaves 6 bits in word 1, so only its bits 6 and 7 are new: 0xC0.
  u.resize(72, true);
  EXPECT_EQ(u.words()[1], 0xC0u);
  // Shrinking inside a word clears what is now trailing.
  DynamicBitset v(64, true);
  v.resize(10, true);
  EXPECT_EQ(v.words()[0], 0x3FFu);
  EXPECT_EQ(v.count(), 10u);
}

TEST(DynamicBitset, ResizeFromAndToNothing) {
  DynamicBitset s;
  s.resize(70, true);
  EXPECT_EQ(s.count(), 70u);
  EXPECT_EQ(s.words()[1], 0x3Fu);
  // Resizing to 0 leaves no words, whatever the fill value.
  s.resize(0, true);
  EXPECT_TRUE(s.words().empty());
  EXPECT_TRUE(s.none());
  EXPECT_FALSE(s.any());
  EXPECT_TRUE(s.empty());
}

TEST(DynamicBitset, ClearAndEmptySets) {
  DynamicBitset s(10, true);
  s.clear();
  EXPECT_EQ(s.size(), 0u);
  EXPECT_TRUE(s.words().empty());
  EXPECT_EQ(thrown_text<std::out_of_range>([&] { s.set(0); }), kPositionText);
  // Empty sets are equal whatever fill value they were built with.
  EXPECT_EQ(DynamicBitset(), DynamicBitset(0, true));
  EXPECT_TRUE(DynamicBitset().none());
  EXPECT_EQ(DynamicBitset().count(), 0u);
}

TEST(DynamicBitset, EqualityNeedsSameSizeAndBits) {
  DynamicBitset a(70, false), b(70, false);
  EXPECT_EQ(a, b);
  b.set(69);
  EXPECT_NE(a, b);
  a.set(69);
  EXPECT_EQ(a, b);
  // Sizes 64 and 65 differ even with every bit clear, since the bit count is part of equality.
  EXPECT_NE(DynamicBitset(64, false), DynamicBitset(65, false));
}

TEST(DynamicBitset, TwoOperandOperations) {
  DynamicBitset a(70, false), b(70, false);
  a.set(1).set(65);
  b.set(1).set(69);
  // a holds {1, 65} and b holds {1, 69}, so AND gives {1}, OR gives {1, 65, 69} and XOR gives {65,
  // 69}.
  EXPECT_EQ((a & b).count(), 1u);
  EXPECT_TRUE((a & b).test(1));
  EXPECT_EQ((a | b).count(), 3u);
  const DynamicBitset x = a ^ b;
  EXPECT_EQ(x.count(), 2u);
  EXPECT_TRUE(x.test(65) && x.test(69) && !x.test(1));
  EXPECT_EQ(a ^ a, DynamicBitset(70, false));

  DynamicBitset full(70, true);
  full |= DynamicBitset(70, true);
  EXPECT_EQ(full.words()[1], 0x3Fu);  // a OR never reaches past the size
  full ^= a;
  // The full 70 bits minus a's bits 1 and 65 leave 68; the AND with b then keeps only 69, because
  // bit 1 was already cleared.
  EXPECT_EQ(full.count(), 68u);
  full &= b;
  EXPECT_EQ(full.count(), 1u);
  EXPECT_TRUE(full.test(69));
}

TEST(DynamicBitset, SizeMismatchThrowsAndLeavesLeftAlone) {
  DynamicBitset left(64, false), right(65, true);
  left.set(5);
  // A snapshot to prove that no failing operation changed left.
  const DynamicBitset before = left;
  for (auto op : std::initializer_list<std::function<void()>>{
           [&] { left &= right; }, [&] { left |= right; }, [&] { left ^= right; },
           [&] { (void)(left & right); }, [&] { (void)(left | right); }, [&] { (void)(left ^ right); },
           [&] { left.require_same_size(right); }}) {
    EXPECT_EQ(thrown_text<std::invalid_argument>(op), kSizeText);
    // The by-value binary operators also throw without changing left.
    EXPECT_EQ(left, before);
  }
  EXPECT_NO_THROW(left.require_same_size(DynamicBitset(64, true)));
}

TEST(DynamicBitset, MoveLeavesSizeButNoWords) {
  DynamicBitset a(70, true);
  DynamicBitset b(std::move(a));
  EXPECT_EQ(b.count(), 70u);
  EXPECT_EQ(a.size(), 70u);  // NOLINT(bugprone-use-after-move): documented state
  EXPECT_TRUE(a.words().empty());
  a = b;  // a moved-from set can be assigned to
  EXPECT_EQ(a, b);
}

TEST(StarSets, FlowSetsAreADistinctTypeOfTheSameShape) {
  static_assert(!std::is_same_v<PalaceStarSets, FlowStarSets>);
  // Neither array type converts to the other, so a chart's sets cannot be passed where a flow
  // layer's are expected.
  static_assert(!std::is_convertible_v<PalaceStarSets, FlowStarSets>);
  FlowStarSets flow;
  PalaceStarSets palace;
  EXPECT_EQ(flow.size(), 12u);
  for (std::size_t b = 0; b < 12; ++b) {
    flow[b].resize(3, false);
    palace[b].resize(3, false);
  }
  flow[4].set(2);
  FlowStarSets copy = flow;
  copy[4].reset(2);
  // The copy is deep, so clearing a bit in it leaves flow unchanged.
  EXPECT_TRUE(flow[4].test(2));
  EXPECT_TRUE(palace[4].none());
}

}  // namespace
}  // namespace quaven::ziwei

namespace quaven::ziwei {
namespace {

// A set with bit p set for every p below n with p % 3 == 1.
DynamicBitset every_third(std::uint64_t n) {
  // For n = 70 the set bits are 1, 4, ..., 67, which is 23 = (70 + 1) / 3 bits.
  DynamicBitset s(n, false);
  for (std::uint64_t p = 1; p < n; p += 3) s.set(p);
  return s;
}

// Sizes on both sides of the inline words (256 bits) and of a word.
constexpr std::uint64_t kSizes[] = {0, 1, 64, 70, 255, 256, 257, 1000};

// Every pair of sizes covers inline-to-inline, inline-to-heap, heap-to-inline and heap-to-heap
// copies and moves.
TEST(DynamicBitset, CopiesAndMovesAcrossEverySize) {
  for (std::uint64_t from : kSizes) {
    for (std::uint64_t to : kSizes) {
      SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
      const DynamicBitset source = every_third(from);
      DynamicBitset copied = every_third(to);
      copied = source;
      EXPECT_EQ(copied, source);
      EXPECT_EQ(copied.count(), (from + 1) / 3);
      if (from > 1) {
        copied.reset(1);  // the copy is its own
        EXPECT_TRUE(source.test(1));
        EXPECT_NE(copied, source);
      }

      DynamicBitset moved = every_third(to);
      DynamicBitset donor = source;
      moved = std::move(donor);
      EXPECT_EQ(moved, source);
      // A moved-from set keeps its size but has no words.
      EXPECT_EQ(donor.size(), from);  // NOLINT(bugprone-use-after-move): documented state
      EXPECT_TRUE(donor.words().empty());
      donor = every_third(to);  // a moved-from set takes a new value
      EXPECT_EQ(donor, every_third(to));

      // Moves through the constructor rather than through assignment.
      DynamicBitset built(std::move(moved));
      EXPECT_EQ(built, source);
      EXPECT_TRUE(moved.words().empty());  // NOLINT(bugprone-use-after-move)

      // A set moved in brings its own buffer: growing it afterwards must not
      // take the buffer it replaced for its room.
      DynamicBitset regrown = every_third(to);
      regrown = every_third(from);
      regrown.resize(1000, true);
      // Bits below from keep the pattern and the 1000 - from new bits are set; for from = 70 that
      // gives 23 + 930 = 953.
      EXPECT_EQ(regrown.count(), (from + 1) / 3 + (1000 - from));
    }
  }
}

TEST(DynamicBitset, ResizeAcrossTheInlineWordsKeepsTheBits) {
  for (std::uint64_t from : kSizes) {
    for (std::uint64_t to : kSizes) {
      for (bool value : {false, true}) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to) + (value ? " ones" : " zeros"));
        DynamicBitset s = every_third(from);
        s.resize(to, value);
        ASSERT_EQ(s.size(), to);
        // The word count follows the new size even when a heap set shrinks to fit the inline
        // words.
        ASSERT_EQ(s.words().size(), DynamicBitset::word_count(to));
        for (std::uint64_t p = 0; p < to; ++p)
          ASSERT_EQ(s.test(p), p < from ? p % 3 == 1 : value) << "bit " << p;
        if (to % 64 != 0) {
          // The bits above the size in the last word must be zero.
          EXPECT_EQ(s.words()[s.words().size() - 1] >> (to % 64), 0u);  // trailing bits stay clear
        }
        // Grown again, bits dropped on the way do not come back.
        s.resize(1000, false);
        // Zeros are expected here even where the buffer last held ones before the shrink.
        for (std::uint64_t p = to; p < 1000; ++p) ASSERT_FALSE(s.test(p)) << "bit " << p;
      }
    }
  }
}

// Self-assignment must leave the bits unchanged for inline and heap sizes alike.
TEST(DynamicBitset, SelfAssignmentKeepsTheSet) {
  for (std::uint64_t n : kSizes) {
    DynamicBitset s = every_third(n);
    const DynamicBitset& same = s;
    s = same;
    EXPECT_EQ(s, every_third(n));
  }
}

}  // namespace
}  // namespace quaven::ziwei
