#include "ziwei_astrology/engine/compiled_tables.h"

#include <bitset>
#include <limits>

namespace quaven::ziwei {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 14695981039346656037ULL;
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;

bool natal_star(const ZiweiCompiledTables& t, StarId id, std::uint64_t n) noexcept {
  return id < n && t.is_natal[id] != 0;
}

// Strides must be row-major with the last axis fastest and the cells must
// cover exactly the product of the radices.
bool table_shape_valid(const PlacementTable& table) noexcept {
  if (table.inputs.size() != table.strides.size()) return false;
  std::uint64_t product = 1;
  for (std::size_t i = table.inputs.size(); i-- > 0;) {
    const RuleInputSource code = table.inputs[i];
    if (code >= kRuleInputSourceCount || table.strides[i] != product) return false;
    const std::uint64_t radix = input_source_radix(code);
    if (product > std::numeric_limits<std::uint64_t>::max() / radix) return false;
    product *= radix;
  }
  if (table.positions.size() != product) return false;
  for (std::uint8_t cell : table.positions)
    if (cell > 11) return false;
  return true;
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
  // 8 KiB on the stack: validation must not allocate.
  std::bitset<kMaxCompiledStars> seen;
  auto table_ok = [&](const PlacementTable& table, bool natal_list) {
    if (table.star >= n) return false;
    if ((t.is_natal[table.star] != 0) != natal_list) return false;
    if (seen[table.star]) return false;
    seen[table.star] = true;
    return table_shape_valid(table);
  };
  for (const PlacementTable& table : t.placements.natal)
    if (!table_ok(table, true)) return false;
  for (const PlacementTable& table : t.placements.flow)
    if (!table_ok(table, false)) return false;

  for (const PlacementTable& table : t.placements.flow)
    for (RuleInputSource code : table.inputs)
      if (!input_source_available_in_flow(code)) return false;

  for (const BrightnessRow& row : t.brightness)
    for (std::int8_t value : row)
      if (!brightness_byte_valid(value)) return false;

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
