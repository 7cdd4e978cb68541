/*
 * Implements a bit set whose size is set at run time and can change, keeping its bits in 64-bit
 * words that sit in a small inline array until reserve_words moves them to a heap buffer. Every
 * path that changes bits or size leaves the last word's bits above the size cleared, so any, count
 * and operator== can scan or compare whole words. The free binary operators copy the left operand
 * and apply the compound form, which checks sizes before touching any word.
 */
#include "ziwei_astrology/engine/dynamic_bitset.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <stdexcept>

namespace quaven::ziwei {
namespace {

// Fill pattern for words that must be all ones; partial last words are trimmed afterwards by
// clear_trailing_bits.
constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

}  // namespace

// Defined out of line, so the inline check_position carries only a compare and this call.
void DynamicBitset::throw_position() { throw std::out_of_range("DynamicBitset position is outside its bit count"); }

// For n = 70 and value true, two words are filled with ones, then clear_trailing_bits cuts word 1
// to low_mask(6) = 0x3F, giving count 70.
DynamicBitset::DynamicBitset(std::uint64_t n, bool value) : bit_count_(n) {
  // Reserved while word_size_ is still 0, so reserve_words has no words to carry over.
  reserve_words(static_cast<std::size_t>(word_count(n)));
  word_size_ = static_cast<std::size_t>(word_count(n));
  std::fill_n(word_data(), word_size_, value ? kAllOnes : 0);
  clear_trailing_bits();
}

// Both constructors start from an empty inline set and assign.
DynamicBitset::DynamicBitset(const DynamicBitset& other) { *this = other; }

// Starts from an empty inline set; the move assignment then takes the other set's heap buffer or
// copies its inline words.
DynamicBitset::DynamicBitset(DynamicBitset&& other) noexcept { *this = std::move(other); }

DynamicBitset& DynamicBitset::operator=(const DynamicBitset& other) {
  if (this == &other) return *this;
  // Capacity only grows here, so a heap buffer larger than needed is kept and reused rather than
  // released.
  reserve_words(other.word_size_);
  std::copy_n(other.word_data(), other.word_size_, word_data());
  word_size_ = other.word_size_;
  bit_count_ = other.bit_count_;
  return *this;
}

// Takes the other set's heap buffer together with its capacity; when the other set is inline, its
// words are copied instead. The other set keeps its bit count but has no words and a null buffer,
// so its capacity falls back to the inline words.
DynamicBitset& DynamicBitset::operator=(DynamicBitset&& other) noexcept {
  if (this == &other) return *this;
  bit_count_ = other.bit_count_;
  word_size_ = other.word_size_;
  heap_capacity_ = other.heap_capacity_;
  heap_ = std::move(other.heap_);
  if (!heap_) std::copy_n(other.inline_, word_size_, inline_);
  other.word_size_ = 0;
  other.heap_capacity_ = 0;
  return *this;
}

// Copies only the words in use into a buffer of exactly n words; an earlier heap buffer is
// released when heap_ is replaced.
void DynamicBitset::reserve_words(std::size_t n) {
  if (n <= capacity()) return;
  // Allocated before anything changes, so a throw leaves the set as it was.
  std::unique_ptr<std::uint64_t[]> grown(new std::uint64_t[n]);
  std::copy_n(word_data(), word_size_, grown.get());
  heap_ = std::move(grown);
  heap_capacity_ = n;
}

void DynamicBitset::resize(std::uint64_t n, bool value) {
  const std::uint64_t old = bit_count_;
  const bool was_empty = word_size_ == 0;
  const std::size_t words = static_cast<std::size_t>(word_count(n));
  reserve_words(words);
  std::uint64_t* data = word_data();
  // Words that come into use get the fill value whole, which also overwrites stale words left
  // behind by an earlier shrink.
  if (words > word_size_) std::fill(data + word_size_, data + words, value ? kAllOnes : 0);
  word_size_ = words;
  bit_count_ = n;
  // The old last word's spare bits are the first new bits; they were zero.
  if (value && n > old && !was_empty && old % 64 != 0) data[old / 64] |= ~low_mask(old % 64);
  // Also covers shrinking inside a word, where the bits above the new size still hold old values.
  clear_trailing_bits();
}

// Keeps the buffer and its capacity; a later resize overwrites any words that come back into use.
void DynamicBitset::clear() noexcept {
  bit_count_ = 0;
  word_size_ = 0;
}

void DynamicBitset::clear_trailing_bits() noexcept {
  if (word_size_ != 0 && bit_count_ % 64 != 0) word_data()[word_size_ - 1] &= low_mask(bit_count_ % 64);
}

DynamicBitset& DynamicBitset::reset(std::uint64_t p) {
  check_position(p);
  word_data()[p / 64] &= ~(std::uint64_t{1} << (p % 64));
  return *this;
}

void DynamicBitset::reset() noexcept { std::fill_n(word_data(), word_size_, 0); }

bool DynamicBitset::test(std::uint64_t p) const {
  check_position(p);
  return (word_data()[p / 64] >> (p % 64)) & 1;
}

bool DynamicBitset::any() const noexcept {
  for (std::uint64_t w : words())
    if (w != 0) return true;
  return false;
}

bool DynamicBitset::none() const noexcept { return !any(); }

// std::bitset<64>::count gives each word's population count; because trailing bits are zero, the
// sum is exactly the number of set positions.
std::uint64_t DynamicBitset::count() const noexcept {
  std::uint64_t total = 0;
  for (std::uint64_t w : words()) total += std::bitset<64>(w).count();
  return total;
}

DynamicBitset& DynamicBitset::operator&=(const DynamicBitset& other) {
  require_same_size(other);
  const std::size_t n = std::min(word_size_, other.word_size_);  // a moved-from operand has none
  std::uint64_t* data = word_data();
  const std::uint64_t* from = other.word_data();
  // AND can only clear bits, so unlike | and ^ it needs no trailing cleanup.
  for (std::size_t i = 0; i < n; ++i) data[i] &= from[i];
  return *this;
}

DynamicBitset& DynamicBitset::operator|=(const DynamicBitset& other) {
  require_same_size(other);
  const std::size_t n = std::min(word_size_, other.word_size_);  // a moved-from operand has none
  std::uint64_t* data = word_data();
  const std::uint64_t* from = other.word_data();
  for (std::size_t i = 0; i < n; ++i) data[i] |= from[i];
  clear_trailing_bits();
  return *this;
}

DynamicBitset& DynamicBitset::operator^=(const DynamicBitset& other) {
  require_same_size(other);
  const std::size_t n = std::min(word_size_, other.word_size_);  // a moved-from operand has none
  std::uint64_t* data = word_data();
  const std::uint64_t* from = other.word_data();
  for (std::size_t i = 0; i < n; ++i) data[i] ^= from[i];
  clear_trailing_bits();
  return *this;
}

// Called before any word is touched, so a mismatch throws with the left operand unchanged.
void DynamicBitset::require_same_size(const DynamicBitset& other) const {
  if (bit_count_ != other.bit_count_) throw std::invalid_argument("DynamicBitset operands have different sizes");
}

// Comparing raw bytes is correct only because trailing bits are kept zero; two empty or moved-from
// sets with equal bit counts compare equal without calling memcmp.
bool DynamicBitset::operator==(const DynamicBitset& other) const noexcept {
  if (bit_count_ != other.bit_count_ || word_size_ != other.word_size_) return false;
  return word_size_ == 0 ||
         std::memcmp(word_data(), other.word_data(), word_size_ * sizeof(std::uint64_t)) == 0;
}

// The left operand is copied before the size check, so a mismatch throws from the compound
// operator and leaves the caller's operands untouched.
DynamicBitset operator&(DynamicBitset left, const DynamicBitset& right) {
  left &= right;
  return left;
}

DynamicBitset operator|(DynamicBitset left, const DynamicBitset& right) {
  left |= right;
  return left;
}

DynamicBitset operator^(DynamicBitset left, const DynamicBitset& right) {
  left ^= right;
  return left;
}

}  // namespace quaven::ziwei
