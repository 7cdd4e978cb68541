#include "ziwei_astrology/engine/dynamic_bitset.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <stdexcept>

namespace quaven::ziwei {
namespace {

constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

}  // namespace

void DynamicBitset::throw_position() { throw std::out_of_range("DynamicBitset position is outside its bit count"); }

DynamicBitset::DynamicBitset(std::uint64_t n, bool value)
    : bit_count_(n), words_(word_count(n), value ? kAllOnes : 0) {
  clear_trailing_bits();
}

void DynamicBitset::resize(std::uint64_t n, bool value) {
  const std::uint64_t old = bit_count_;
  const bool was_empty = words_.empty();
  words_.resize(word_count(n), value ? kAllOnes : 0);
  bit_count_ = n;
  // The old last word's spare bits are the first new bits; they were zero.
  if (value && n > old && !was_empty && old % 64 != 0) words_[old / 64] |= ~low_mask(old % 64);
  clear_trailing_bits();
}

void DynamicBitset::clear() noexcept {
  bit_count_ = 0;
  words_.clear();
}

void DynamicBitset::clear_trailing_bits() noexcept {
  if (!words_.empty() && bit_count_ % 64 != 0) words_.back() &= low_mask(bit_count_ % 64);
}

DynamicBitset& DynamicBitset::reset(std::uint64_t p) {
  check_position(p);
  words_[p / 64] &= ~(std::uint64_t{1} << (p % 64));
  return *this;
}

void DynamicBitset::reset() noexcept {
  for (std::uint64_t& w : words_) w = 0;
}

bool DynamicBitset::test(std::uint64_t p) const {
  check_position(p);
  return (words_[p / 64] >> (p % 64)) & 1;
}

bool DynamicBitset::any() const noexcept {
  for (std::uint64_t w : words_)
    if (w != 0) return true;
  return false;
}

bool DynamicBitset::none() const noexcept { return !any(); }

std::uint64_t DynamicBitset::count() const noexcept {
  std::uint64_t total = 0;
  for (std::uint64_t w : words_) total += std::bitset<64>(w).count();
  return total;
}

DynamicBitset& DynamicBitset::operator&=(const DynamicBitset& other) {
  require_same_size(other);
  const std::size_t n = std::min(words_.size(), other.words_.size());  // a moved-from operand has none
  for (std::size_t i = 0; i < n; ++i) words_[i] &= other.words_[i];
  return *this;
}

DynamicBitset& DynamicBitset::operator|=(const DynamicBitset& other) {
  require_same_size(other);
  const std::size_t n = std::min(words_.size(), other.words_.size());  // a moved-from operand has none
  for (std::size_t i = 0; i < n; ++i) words_[i] |= other.words_[i];
  clear_trailing_bits();
  return *this;
}

DynamicBitset& DynamicBitset::operator^=(const DynamicBitset& other) {
  require_same_size(other);
  const std::size_t n = std::min(words_.size(), other.words_.size());  // a moved-from operand has none
  for (std::size_t i = 0; i < n; ++i) words_[i] ^= other.words_[i];
  clear_trailing_bits();
  return *this;
}

void DynamicBitset::require_same_size(const DynamicBitset& other) const {
  if (bit_count_ != other.bit_count_) throw std::invalid_argument("DynamicBitset operands have different sizes");
}

bool DynamicBitset::operator==(const DynamicBitset& other) const noexcept {
  if (bit_count_ != other.bit_count_ || words_.size() != other.words_.size()) return false;
  return words_.empty() ||
         std::memcmp(words_.data(), other.words_.data(), words_.size() * sizeof(std::uint64_t)) == 0;
}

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
