// A set of small integers sized at run time (one bit per star of a catalog),
// and the twelve-per-chart star sets built from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quaven::ziwei {

// Bit p lives in word p / 64 at bit p % 64 (bit 0 least significant). Bits of
// the last word at or above size() % 64 are always zero, so count, any, none
// and == work on whole words. Only two exceptions leave this type (besides
// std::bad_alloc):
//   std::out_of_range     "DynamicBitset position is outside its bit count"
//   std::invalid_argument "DynamicBitset operands have different sizes"
// A moved-from set keeps its size but has no words; only destroy or assign it.
//
// Up to kInlineWords words live inside the set itself, so the star sets of a
// catalog of up to 256 stars cost no allocation; larger sets use the heap.
class DynamicBitset {
 public:
  static constexpr std::size_t kInlineWords = 4;

  static constexpr std::uint64_t word_count(std::uint64_t n) noexcept { return n == 0 ? 0 : (n - 1) / 64 + 1; }
  static constexpr std::uint64_t low_mask(std::uint64_t n) noexcept {
    return n == 0 ? 0 : n < 64 ? (std::uint64_t{1} << n) - 1 : ~std::uint64_t{0};
  }

  // The words in use, read-only; valid until the set next changes size.
  class Words {
   public:
    Words(const std::uint64_t* data, std::size_t size) noexcept : data_(data), size_(size) {}
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const std::uint64_t& operator[](std::size_t i) const noexcept { return data_[i]; }
    const std::uint64_t* data() const noexcept { return data_; }
    const std::uint64_t* begin() const noexcept { return data_; }
    const std::uint64_t* end() const noexcept { return data_ + size_; }

   private:
    const std::uint64_t* data_;
    std::size_t size_;
  };

  DynamicBitset() noexcept = default;
  DynamicBitset(std::uint64_t n, bool value);
  DynamicBitset(const DynamicBitset& other);
  DynamicBitset(DynamicBitset&& other) noexcept;
  DynamicBitset& operator=(const DynamicBitset& other);
  DynamicBitset& operator=(DynamicBitset&& other) noexcept;
  ~DynamicBitset() = default;

  std::uint64_t size() const noexcept { return bit_count_; }
  bool empty() const noexcept { return bit_count_ == 0; }

  // Bits below min(old size, n) keep their values; new bits equal `value`.
  void resize(std::uint64_t n, bool value);
  void clear() noexcept;
  void clear_trailing_bits() noexcept;

  // Inline: chart building sets one bit per star.
  DynamicBitset& set(std::uint64_t p) {
    check_position(p);
    word_data()[p / 64] |= std::uint64_t{1} << (p % 64);
    return *this;
  }
  DynamicBitset& reset(std::uint64_t p);
  void reset() noexcept;
  bool test(std::uint64_t p) const;
  void check_position(std::uint64_t p) const {
    if (p >= bit_count_) throw_position();
  }

  bool any() const noexcept;
  bool none() const noexcept;
  std::uint64_t count() const noexcept;

  DynamicBitset& operator&=(const DynamicBitset& other);
  DynamicBitset& operator|=(const DynamicBitset& other);
  DynamicBitset& operator^=(const DynamicBitset& other);
  void require_same_size(const DynamicBitset& other) const;

  bool operator==(const DynamicBitset& other) const noexcept;
  bool operator!=(const DynamicBitset& other) const noexcept { return !(*this == other); }

  Words words() const noexcept { return Words(word_data(), word_size_); }

 private:
  [[noreturn]] static void throw_position();

  std::uint64_t* word_data() noexcept { return heap_ ? heap_.get() : inline_; }
  const std::uint64_t* word_data() const noexcept { return heap_ ? heap_.get() : inline_; }
  std::size_t capacity() const noexcept { return heap_ ? heap_capacity_ : kInlineWords; }
  // Room for n words, the words in use kept; may throw std::bad_alloc.
  void reserve_words(std::size_t n);

  std::uint64_t bit_count_ = 0;
  std::size_t word_size_ = 0;  // words in use: word_count(bit_count_), or 0 once moved from
  std::size_t heap_capacity_ = 0;
  std::unique_ptr<std::uint64_t[]> heap_;  // null while the words are inline
  std::uint64_t inline_[kInlineWords] = {};
};

DynamicBitset operator&(DynamicBitset left, const DynamicBitset& right);
DynamicBitset operator|(DynamicBitset left, const DynamicBitset& right);
DynamicBitset operator^(DynamicBitset left, const DynamicBitset& right);

// The stars standing in each palace of a natal chart or chart core, indexed
// by branch 0..11; every set has the tables' star_count bits and the twelve
// are disjoint.
using PalaceStarSets = std::array<DynamicBitset, 12>;

// The same layout for the flow stars of one flow layer. A distinct type: a
// chart's sets can't be passed where a layer's are expected, while code that
// only reads twelve sets takes either as the array.
struct FlowStarSets : std::array<DynamicBitset, 12> {};

namespace detail {

// Twelve disjoint sets of equal size -> the branch of each position. Shared
// by natal charts and flow layers.
int positions_from_sets(const std::array<DynamicBitset, 12>& sets, std::vector<std::uint8_t>* out);

// The branch of one position through *out (0xFF when no set holds it),
// reading one word of each set: -1 when the sets differ in size or two of
// them hold the position. A position at or beyond the size is in none.
int position_in_sets(const std::array<DynamicBitset, 12>& sets, std::uint64_t position, std::uint8_t* out) noexcept;

// True when every set has `count` bits and no position is in two sets.
bool sets_disjoint(const std::array<DynamicBitset, 12>& sets, std::uint64_t count) noexcept;

}  // namespace detail

}  // namespace quaven::ziwei
