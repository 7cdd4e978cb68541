// Everything a chart is computed from once a catalog's options are chosen:
// scopes, placement tables, brightness, transformations and masters. Built
// once per context, then immutable. The named engine entry points validate
// the tables they are given; their handle forms take a ValidatedTables,
// which only validation makes, and skip the check. Nothing here throws.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "ziwei_astrology/engine/placement_table.h"
#include "ziwei_astrology/engine/star_registry.h"

namespace quaven::ziwei {

// Compiled tables accept one star fewer than a registry can hold.
constexpr std::uint64_t kMaxCompiledStars = 65534;
constexpr std::uint32_t kCompiledTablesVersion = 2;

// Brightness 0..6 by branch, -1 (byte 0xFF) for none.
using BrightnessRow = std::array<std::int8_t, 12>;
constexpr std::int8_t kNoBrightness = -1;

// The four stars a stem transforms, in this order.
using SihuaStars = std::array<StarId, 4>;
constexpr int kSihuaLu = 0;
constexpr int kSihuaQuan = 1;
constexpr int kSihuaKe = 2;
constexpr int kSihuaJi = 3;

// Which branch indexes a master table.
using MasterSource = std::uint8_t;
constexpr MasterSource kMasterByLifeBranch = 0;
constexpr MasterSource kMasterByBoundaryYearBranch = 1;  // lunar or solar by body_master_boundary
constexpr MasterSource kMasterByLunarYearBranch = 2;
constexpr MasterSource kMasterBySolarYearBranch = 3;

struct MasterTable {
  std::uint8_t has_masters = 0;
  MasterSource life_source = kMasterByLifeBranch;
  MasterSource body_source = kMasterByBoundaryYearBranch;
  std::array<StarId, 12> life{};  // by branch
  std::array<StarId, 12> body{};  // by branch
};

// One table per star, each list in StarId order.
struct PlacementTableLists {
  std::vector<PlacementTable> natal;
  std::vector<PlacementTable> flow;
};

struct ZiweiCompiledTables {
  std::uint32_t table_version = 0;  // never 0 in valid tables
  std::uint64_t star_count = 0;
  std::uint64_t fingerprint = 0;  // compiled_tables_fingerprint; never 0 in valid tables
  std::uint64_t natal_count = 0;
  std::vector<std::uint8_t> is_natal;  // by StarId; non-zero for a natal star
  PlacementTableLists placements;
  std::vector<BrightnessRow> brightness;  // by StarId
  std::array<SihuaStars, 10> sihua{};     // by stem
  MasterTable masters;
};

// True when every invariant holds for `expected_star_count` stars.
bool validate_compiled_tables(const ZiweiCompiledTables& tables, std::uint64_t expected_star_count) noexcept;

// FNV-1a over a little-endian stream of every field but `fingerprint`, seeded
// with the registry's fingerprint; never 0.
std::uint64_t compiled_tables_fingerprint(const ZiweiCompiledTables& tables,
                                          std::uint64_t registry_fingerprint) noexcept;

// True when the stored fingerprint is set, matches `registry` and the tables
// validate for its size.
bool tables_match_registry(const ZiweiCompiledTables& tables, const StarRegistry& registry) noexcept;

// Shared, immutable tables that passed validate_compiled_tables for their
// own star count. Only make_validated_tables fills one, so an operation
// given a non-empty handle can skip the table check.
class ValidatedTables {
 public:
  ValidatedTables() = default;  // empty; operations refuse it

  explicit operator bool() const noexcept { return tables_ != nullptr; }
  // Only on a non-empty handle.
  const ZiweiCompiledTables& tables() const noexcept { return *tables_; }
  const std::shared_ptr<const ZiweiCompiledTables>& shared() const noexcept { return tables_; }

 private:
  friend int make_validated_tables(std::shared_ptr<const ZiweiCompiledTables> tables, ValidatedTables* out) noexcept;
  std::shared_ptr<const ZiweiCompiledTables> tables_;
};

// 0 with *out holding `tables`; -1 for a null argument or tables that do not
// validate for their star count, *out untouched.
int make_validated_tables(std::shared_ptr<const ZiweiCompiledTables> tables, ValidatedTables* out) noexcept;

namespace detail {

// Tables as an operation was given them: plain tables still to be checked,
// or tables already known to be valid (through a handle, or because the
// caller checked them). The check runs where the plain form always ran it,
// so both forms refuse in the same order.
class TableSource {
 public:
  static TableSource unchecked(const ZiweiCompiledTables& tables) noexcept { return TableSource(&tables, false); }
  static TableSource checked(const ZiweiCompiledTables& tables) noexcept { return TableSource(&tables, true); }
  static TableSource of(const ValidatedTables& handle) noexcept {
    return TableSource(handle ? &handle.tables() : nullptr, true);
  }

  // The tables as given, not yet checked; null for an empty handle.
  const ZiweiCompiledTables* given() const noexcept { return tables_; }

  // The tables when they may be used; null for an empty handle or tables
  // that fail validation for their own star count.
  const ZiweiCompiledTables* usable() const noexcept {
    if (tables_ == nullptr || known_valid_) return tables_;
    return validate_compiled_tables(*tables_, tables_->star_count) ? tables_ : nullptr;
  }

 private:
  TableSource(const ZiweiCompiledTables* tables, bool known_valid) noexcept
      : tables_(tables), known_valid_(known_valid) {}

  const ZiweiCompiledTables* tables_;
  bool known_valid_;
};

}  // namespace detail

// 0 with the brightness (-1 for none); -1 for a branch above 11, a null `out`
// or an unknown star; -3 for a stored byte outside the brightness range.
int brightness_at(const ZiweiCompiledTables& tables, StarId star, std::uint8_t branch,
                  std::int8_t* out) noexcept;

}  // namespace quaven::ziwei
