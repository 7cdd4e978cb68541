#include "ziwei_astrology/engine/compiled_tables.h"

#include <cstring>
#include <limits>

namespace quaven::ziwei {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 14695981039346656037ULL;
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;

bool natal_star(const ZiweiCompiledTables& t, StarId id, std::uint64_t n) noexcept {
  return id < n && t.is_natal[id] != 0;
}

// True when every byte is at most limit (limit < 128). Eight bytes at a
// time: cell and brightness checks are most of the validation time, which
// runs at every engine entry.
bool bytes_at_most(const std::uint8_t* bytes, std::size_t count, std::uint8_t limit) noexcept {
  constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t bias = 0x0101010101010101ULL * (0x7F - limit);
  std::size_t i = 0;
  std::uint64_t bad = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    // The high bit of a byte ends up set when its low seven bits exceed
    // limit or it was set already.
    bad |= (((word & kLow) + bias) | word) & kHigh;
  }
  if (bad != 0) return false;
  for (; i < count; ++i)
    if (bytes[i] > limit) return false;
  return true;
}

// Strides must be row-major with the last axis fastest and the cells must
// cover exactly the product of the radices.
bool table_shape_valid(const PlacementTable& table) noexcept {
  if (table.inputs.size() != table.strides.size()) return false;
  std::uint64_t product = 1;
  for (std::size_t i = table.inputs.size(); i-- > 0;) {
    const RuleInputSource code = table.inputs[i];
    if (code >= kRuleInputSourceCount || table.strides[i] != product) return false;
    // A checked multiply rather than a division: this runs per axis of
    // every table at every engine entry.
    if (__builtin_mul_overflow(product, std::uint64_t{input_source_radix(code)}, &product)) return false;
  }
  if (table.positions.size() != product) return false;
  return bytes_at_most(table.positions.data(), table.positions.size(), 11);
}

bool brightness_byte_valid(std::int8_t value) noexcept { return value >= -1 && value <= 6; }

// The rows are read as one run of bytes, eight at a time, like the cells.
bool brightness_rows_valid(const std::vector<BrightnessRow>& rows) noexcept {
  static_assert(sizeof(BrightnessRow) == 12, "brightness rows must be packed");
  // -1..6 plus one is 0..7 as a byte; anything else lands above 7.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(rows.data());
  const std::size_t count = rows.size() * sizeof(BrightnessRow);
  constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  std::size_t i = 0;
  std::uint64_t bad = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    const std::uint64_t plus_one = ((word & kLow) + kOnes) ^ (word & kHigh);  // per byte, mod 256
    bad |= (((plus_one & kLow) + (kOnes * (0x80 - 8))) | plus_one) & kHigh;
  }
  if (bad != 0) return false;
  for (; i < count; ++i)
    if (static_cast<std::uint8_t>(bytes[i] + 1) > 7) return false;
  return true;
}

class Fnv1a {
 public:
  explicit Fnv1a(std::uint64_t seed) noexcept { u64(seed); }
  void byte(std::uint8_t b) noexcept { h_ = (h_ ^ b) * kFnvPrime; }
  // Little-endian whatever the machine.
  void u64(std::uint64_t v) noexcept {
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void tables(const std::vector<PlacementTable>& list) noexcept {
    u64(list.size());
    for (const PlacementTable& t : list) {
      u64(t.star);
      u64(t.inputs.size());
      for (RuleInputSource code : t.inputs) byte(code);
      u64(t.strides.size());
      for (std::uint64_t s : t.strides) u64(s);
      u64(t.positions.size());
      for (std::uint8_t cell : t.positions) byte(cell);
    }
  }
  std::uint64_t value() const noexcept { return h_; }

 private:
  std::uint64_t h_ = kFnvOffsetBasis;
};

}  // namespace

bool validate_compiled_tables(const ZiweiCompiledTables& t, std::uint64_t n) noexcept {
  if (t.table_version == 0 || t.fingerprint == 0 || t.star_count != n) return false;
  if (t.natal_count > n) return false;
  if (t.placements.natal.size() != t.natal_count) return false;
  if (t.is_natal.size() != n) return false;
  if (t.placements.flow.size() != n - t.natal_count) return false;
  if (n > kMaxCompiledStars) return false;
  if (t.brightness.size() != n) return false;

  // One table per star. A seen-set in place of comparing every earlier table
  // keeps this linear (it runs at every engine entry); the outcome is the
  // same because every earlier star has already passed the range check.
  // Up to 8 KiB on the stack (validation must not allocate); only the words
  // that n stars need are cleared.
  std::uint64_t seen[(kMaxCompiledStars + 63) / 64];
  std::memset(seen, 0, ((n + 63) / 64) * sizeof(std::uint64_t));
  auto table_ok = [&](const PlacementTable& table, bool natal_list) {
    if (table.star >= n) return false;
    if ((t.is_natal[table.star] != 0) != natal_list) return false;
    const std::uint64_t bit = std::uint64_t{1} << (table.star % 64);
    if ((seen[table.star / 64] & bit) != 0) return false;
    seen[table.star / 64] |= bit;
    return table_shape_valid(table);
  };
  for (const PlacementTable& table : t.placements.natal)
    if (!table_ok(table, true)) return false;
  for (const PlacementTable& table : t.placements.flow)
    if (!table_ok(table, false)) return false;

  for (const PlacementTable& table : t.placements.flow)
    for (RuleInputSource code : table.inputs)
      if (!input_source_available_in_flow(code)) return false;

  if (!brightness_rows_valid(t.brightness)) return false;

  for (const SihuaStars& stars : t.sihua)
    for (StarId id : stars)
      if (!natal_star(t, id, n)) return false;

  const MasterTable& m = t.masters;
  if (m.has_masters == 0) return true;
  if (m.life_source > 3 || m.body_source > 3) return false;
  for (int b = 0; b < 12; ++b)
    if (!natal_star(t, m.life[b], n) || !natal_star(t, m.body[b], n)) return false;
  return true;
}

std::uint64_t compiled_tables_fingerprint(const ZiweiCompiledTables& t,
                                          std::uint64_t registry_fingerprint) noexcept {
  Fnv1a h(registry_fingerprint);
  h.u64(t.table_version);
  h.u64(t.star_count);
  h.u64(t.natal_count);
  h.u64(t.is_natal.size());
  for (std::uint8_t b : t.is_natal) h.byte(b);
  h.tables(t.placements.natal);
  h.tables(t.placements.flow);
  h.u64(t.brightness.size());
  for (const BrightnessRow& row : t.brightness)
    for (std::int8_t value : row) h.byte(static_cast<std::uint8_t>(value));
  for (const SihuaStars& stars : t.sihua)
    for (StarId id : stars) h.u64(id);
  h.byte(t.masters.has_masters);
  h.byte(t.masters.life_source);
  h.byte(t.masters.body_source);
  for (int b = 0; b < 12; ++b) {
    h.u64(t.masters.life[b]);
    h.u64(t.masters.body[b]);
  }
  // 0 marks "no fingerprint" in the record.
  return h.value() == 0 ? 1 : h.value();
}

bool tables_match_registry(const ZiweiCompiledTables& t, const StarRegistry& registry) noexcept {
  return t.fingerprint != 0 && t.fingerprint == compiled_tables_fingerprint(t, registry.fingerprint()) &&
         validate_compiled_tables(t, registry.size());
}

int brightness_at(const ZiweiCompiledTables& t, StarId star, std::uint8_t branch, std::int8_t* out) noexcept {
  if (branch > 11 || out == nullptr) return kStatusInvalidArgument;
  if (star >= t.brightness.size()) return kStatusInvalidArgument;
  const std::int8_t value = t.brightness[star][branch];
  if (!brightness_byte_valid(value)) return kStatusInternalError;
  *out = value;
  return kStatusOk;
}

}  // namespace quaven::ziwei
