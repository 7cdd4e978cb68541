#include "ziwei_astrology/engine/compiled_tables.h"

#include <algorithm>
#include <cstring>

#include "ziwei_astrology/engine/status.h"

namespace quaven::ziwei {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 14695981039346656037ULL;
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;

bool natal_star(const ZiweiCompiledTables& t, StarId id, std::uint64_t n) noexcept {
  return id < n && t.is_natal[id] != 0;
}

// The stars whose tables have been seen. On the stack, as validation must
// not allocate: up to 8 KiB, only the words that n stars need cleared.
class StarsSeen {
 public:
  explicit StarsSeen(std::uint64_t n) noexcept { std::memset(words_, 0, ((n + 63) / 64) * sizeof(std::uint64_t)); }
  // True when `star` was seen before; marks it seen.
  bool check_and_mark(StarId star) noexcept {
    const std::uint64_t bit = std::uint64_t{1} << (star % 64);
    const bool seen = (words_[star / 64] & bit) != 0;
    words_[star / 64] |= bit;
    return seen;
  }

 private:
  std::uint64_t words_[(kMaxCompiledStars + 63) / 64];
};

// Rule 8 for one table of the natal or the flow list, n <= kMaxCompiledStars.
bool placement_table_valid(const PlacementTable& table, bool natal_list, const ZiweiCompiledTables& t,
                           std::uint64_t n, StarsSeen& seen) noexcept {
  if (table.star >= n) return false;
  if ((t.is_natal[table.star] != 0) != natal_list) return false;
  if (seen.check_and_mark(table.star)) return false;  // one table per star
  if (table.inputs.size() != table.strides.size()) return false;
  // Row-major: the last axis is fastest, each stride the product of the
  // radices after it.
  std::uint64_t product = 1;
  for (std::size_t i = table.inputs.size(); i-- > 0;) {
    const RuleInputSource code = table.inputs[i];
    if (code >= kRuleInputSourceCount) return false;
    if (table.strides[i] != product) return false;
    if (__builtin_mul_overflow(product, input_source_radix(code), &product)) return false;
  }
  if (table.positions.size() != product) return false;
  // The largest cell, rather than a test per cell: a reduction the compiler
  // can vectorise.
  std::uint8_t highest = 0;
  for (std::uint8_t cell : table.positions) highest = std::max(highest, cell);
  return highest <= 11;
}

bool brightness_byte_valid(std::int8_t value) noexcept { return value >= -1 && value <= 6; }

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

// One check per rule, in the order of the rules; the first that fails
// decides. Runs once per context build (about 3 microseconds on the default
// profile, of some 100 for the whole build) and per call of the named engine
// entry points; the handle forms skip it.
bool validate_compiled_tables(const ZiweiCompiledTables& t, std::uint64_t n) noexcept {
  if (t.table_version == 0 || t.fingerprint == 0 || t.star_count != n) return false;  // 1
  if (t.natal_count > n) return false;                                                 // 2
  if (t.placements.natal.size() != t.natal_count) return false;                        // 3
  if (t.is_natal.size() != n) return false;                                            // 4
  if (t.placements.flow.size() != n - t.natal_count) return false;                     // 5
  if (n > kMaxCompiledStars) return false;                                             // 6
  if (t.brightness.size() != n) return false;                                          // 7

  StarsSeen seen(n);  // 8: natal tables first, then flow tables
  for (const PlacementTable& table : t.placements.natal)
    if (!placement_table_valid(table, true, t, n, seen)) return false;
  for (const PlacementTable& table : t.placements.flow)
    if (!placement_table_valid(table, false, t, n, seen)) return false;

  for (const PlacementTable& table : t.placements.flow)  // 9
    for (RuleInputSource code : table.inputs)
      if (!input_source_available_in_flow(code)) return false;

  for (const BrightnessRow& row : t.brightness)  // 10
    for (std::int8_t value : row)
      if (!brightness_byte_valid(value)) return false;

  for (const SihuaStars& stars : t.sihua)  // 11
    for (StarId id : stars)
      if (!natal_star(t, id, n)) return false;

  const MasterTable& m = t.masters;
  if (m.has_masters == 0) return true;                       // 12
  if (m.life_source > 3 || m.body_source > 3) return false;  // 13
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

int make_validated_tables(std::shared_ptr<const ZiweiCompiledTables> tables, ValidatedTables* out) noexcept {
  if (out == nullptr || tables == nullptr || !validate_compiled_tables(*tables, tables->star_count))
    return kStatusInvalidArgument;
  out->tables_ = std::move(tables);
  return kStatusOk;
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
