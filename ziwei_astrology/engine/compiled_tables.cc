#include "ziwei_astrology/engine/compiled_tables.h"

#include <array>
#include <cstring>
#include <limits>

#include "ziwei_astrology/engine/status.h"

namespace quaven::ziwei {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 14695981039346656037ULL;
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;

bool natal_star(const ZiweiCompiledTables& t, StarId id, std::uint64_t n) noexcept {
  return id < n && t.is_natal[id] != 0;
}

// Radices by code, padded to 32 so any code masked to five bits is a valid
// index; codes 30 and 31 read 0 and are refused on their own.
constexpr std::array<std::uint8_t, 32> kRadixByCode = [] {
  std::array<std::uint8_t, 32> radices{};
  for (std::size_t code = 0; code < kRuleInputSourceCount; ++code) radices[code] = kInputSources[code].radix;
  return radices;
}();

// Bit `code` set for each code a flow table may read.
constexpr std::uint32_t kFlowCodeMask = [] {
  std::uint32_t mask = 0;
  for (RuleInputSource code = 0; code < kRuleInputSourceCount; ++code)
    if (input_source_available_in_flow(code)) mask |= std::uint32_t{1} << code;
  return mask;
}();

constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// High bit of a byte set when the byte is above limit (limit < 128).
std::uint64_t bytes_above(std::uint64_t word, std::uint64_t bias) noexcept {
  return (((word & kLowBits) + bias) | word) & kHighBits;
}

// Non-zero when some byte is above limit (limit < 128). Eight bytes at a
// time: the first and last words (overlapping below 16 bytes) cover the
// most common tables in two reads, the loop any bytes between.
std::uint64_t cells_above(const std::uint8_t* bytes, std::size_t count, std::uint8_t limit) noexcept {
  const std::uint64_t bias = 0x0101010101010101ULL * (0x7F - limit);
  std::uint64_t bad = 0;
  if (count < 8) {
    for (std::size_t i = 0; i < count; ++i) bad |= bytes[i] > limit;
    return bad;
  }
  std::uint64_t first;
  std::uint64_t last;
  std::memcpy(&first, bytes, 8);
  std::memcpy(&last, bytes + count - 8, 8);
  bad = bytes_above(first, bias) | bytes_above(last, bias);
  for (std::size_t i = 8; i + 8 < count; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    bad |= bytes_above(word, bias);
  }
  return bad;
}

// True when no star has two tables in `list`, every star being below n
// (n <= kMaxCompiledStars). A seen-set in place of comparing every earlier
// table keeps this linear; up to 8 KiB on the stack (validation must not
// allocate), only the words that n stars need cleared.
bool stars_distinct(const std::vector<PlacementTable>& list, std::uint64_t n) noexcept {
  std::uint64_t seen[(kMaxCompiledStars + 63) / 64];
  std::memset(seen, 0, ((n + 63) / 64) * sizeof(std::uint64_t));
  for (const PlacementTable& table : list) {
    const std::uint64_t bit = std::uint64_t{1} << (table.star % 64);
    if ((seen[table.star / 64] & bit) != 0) return false;
    seen[table.star / 64] |= bit;
  }
  return true;
}

// One list of placement tables: each star below n, in the list its natal
// flag says, once only, with row-major strides (last axis fastest), cells
// covering exactly the product of the radices and each cell at most 11; a
// flow table reads only flow codes.
// Faults are gathered rather than returned at once: the answer is the same
// and the per-table loop, which runs at every engine entry, has fewer
// branches to mispredict. Only what guards a read returns early.
// Lists come in ascending star order, which rules out a star twice; only a
// list out of order pays for the seen-set.
bool placement_list_valid(const std::vector<PlacementTable>& list, bool natal_list, const std::uint8_t* is_natal,
                          std::uint64_t n) noexcept {
  const std::uint32_t allowed = natal_list ? ~std::uint32_t{0} : kFlowCodeMask;
  std::uint64_t bad = 0;
  std::uint64_t next_star = 0;  // lowest star an ascending list may hold next
  bool unordered = false;
  for (const PlacementTable* table = list.data(), *end = table + list.size(); table != end; ++table) {
    const StarId star = table->star;
    if (star >= n) return false;
    bad |= (is_natal[star] != 0) != natal_list;
    unordered |= star < next_star;
    next_star = std::uint64_t{star} + 1;

    const std::size_t axes = table->inputs.size();
    if (axes != table->strides.size()) return false;
    const RuleInputSource* codes = table->inputs.data();
    const std::uint64_t* strides = table->strides.data();
    std::uint64_t product = 1;
    // A missing axis (present false) reads stand-ins and counts as radix 1.
    auto axis = [&](const RuleInputSource* code_at, const std::uint64_t* stride_at, bool present) {
      const RuleInputSource code = *code_at;
      const std::uint64_t fault = (code >= kRuleInputSourceCount) | (((allowed >> (code & 31)) & 1) ^ 1) |
                                  (*stride_at ^ product);
      bad |= present ? fault : 0;
      const std::uint64_t radix = present ? kRadixByCode[code & 31] : 1;
      // A checked multiply rather than a division; once it has wrapped, the
      // product no longer matters.
      bad |= __builtin_mul_overflow(product, radix, &product);
    };
    if (axes <= 3) {
      // Real tables have one to three axes: a fixed three steps, missing
      // axes reading stand-ins, in place of a loop of varying length.
      static constexpr RuleInputSource kStandInCode = 0;
      static constexpr std::uint64_t kStandInStride = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        const bool present = k < axes;
        const std::size_t at = axes - 1 - k;
        axis(present ? codes + at : &kStandInCode, present ? strides + at : &kStandInStride, present);
      }
    } else {
      for (std::size_t i = axes; i-- > 0;) axis(codes + i, strides + i, true);
    }
    const std::size_t cells = table->positions.size();
    bad |= cells ^ product;
    bad |= cells_above(table->positions.data(), cells, 11);
  }
  return bad == 0 && (!unordered || stars_distinct(list, n));
}

bool brightness_byte_valid(std::int8_t value) noexcept { return value >= -1 && value <= 6; }

// A byte plus one, per byte of a word, without carries between bytes.
std::uint64_t bytes_plus_one(std::uint64_t word) noexcept {
  return ((word & kLowBits) + 0x0101010101010101ULL) ^ (word & kHighBits);
}

// The rows are read as one run of bytes, eight at a time like the cells:
// -1..6 plus one is 0..7 as a byte, so no bit above the low three may be set.
bool brightness_rows_valid(const std::vector<BrightnessRow>& rows) noexcept {
  static_assert(sizeof(BrightnessRow) == 12, "brightness rows must be packed");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(rows.data());
  const std::size_t count = rows.size() * sizeof(BrightnessRow);
  constexpr std::uint64_t kAboveSeven = 0xF8F8F8F8F8F8F8F8ULL;
  std::uint64_t bad = 0;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    bad |= bytes_plus_one(word) & kAboveSeven;
  }
  for (; i < count; ++i) bad |= static_cast<std::uint8_t>(bytes[i] + 1) > 7;
  return bad == 0;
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

  // One table per star: a star in both lists fails the natal-flag check in
  // one of them, so each list only has to hold its stars once.
  const std::uint8_t* is_natal = t.is_natal.data();
  if (!placement_list_valid(t.placements.natal, true, is_natal, n)) return false;
  if (!placement_list_valid(t.placements.flow, false, is_natal, n)) return false;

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
