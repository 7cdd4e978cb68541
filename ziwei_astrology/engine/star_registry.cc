/*
 * Keeps the star list and its key-to-id map in step. add_star checks a key, appends the entry and
 * then maps the key, and it undoes the append if the map insert throws. Lookups go through the
 * map, and fingerprint hashes the entries in id order.
 */
#include "ziwei_astrology/engine/star_registry.h"

#include <stdexcept>

namespace quaven::ziwei {
namespace {
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;
}  // namespace

// A load factor of 1.0 lets the map hold as many keys as it has buckets before it rehashes.
StarRegistry::StarRegistry() { index_.max_load_factor(1.0f); }

StarId StarRegistry::add_star(const std::string& key, StarCategory category, bool is_natal) {
  if (key.empty()) throw std::invalid_argument("star key must not be empty");
  // Variant keys end the star key at their first line feed.
  if (key.find('\n') != std::string::npos) throw std::invalid_argument("star key must not contain a line feed");
  if (index_.find(key) != index_.end()) throw std::invalid_argument("duplicate star key: " + key);
  // Stops at 65535 entries, so the largest id handed out is 65534 and kNoStar is never returned.
  if (entries_.size() >= kMaxRegistryStars) throw std::overflow_error("star registry exceeds the StarId range");
  const StarId id = static_cast<StarId>(entries_.size());
  // The entry is appended first; a throwing push_back leaves the vector as it was, so only a
  // failed map insert needs undoing.
  entries_.push_back(StarEntry{key, category, is_natal});
  try {
    index_.emplace(key, id);
  } catch (...) {
    entries_.pop_back();  // keep entries and index in step
    throw;
  }
  return id;
}

bool StarRegistry::find_star_id(const std::string& key, StarId* out) const noexcept {
  if (out == nullptr) return false;
  const auto it = index_.find(key);
  if (it == index_.end()) return false;
  *out = it->second;
  return true;
}

const StarEntry& StarRegistry::entry_at(StarId id) const {
  if (id >= entries_.size()) throw std::out_of_range("vector");
  return entries_[id];
}

void StarRegistry::set_category(StarId id, StarCategory category) {
  if (id >= entries_.size()) throw std::out_of_range("vector");
  entries_[id].category = category;
}

std::uint64_t StarRegistry::fingerprint() const noexcept {
  std::uint64_t h = kRegistryFingerprintStart;
  // An FNV-1a step for each byte: xor, then multiply by the 64-bit FNV prime, with the product
  // wrapping mod 2^64.
  auto mix = [&h](std::uint8_t byte) { h = (h ^ byte) * kFnvPrime; };
  for (const StarEntry& e : entries_) {
    // Category and scope are mixed in ahead of the key, so a change to either changes the hash.
    mix(e.category);
    mix(e.is_natal ? 1 : 0);
    for (char c : e.key) mix(static_cast<std::uint8_t>(c));
    mix(0xFF);  // ends the key, so "ab"+"c" and "a"+"bc" differ
  }
  return h;
}

}  // namespace quaven::ziwei
