// The long-lived catalog of one profile and the immutable contexts that
// charts are computed against.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ziwei_astrology/engine/compiled_tables.h"
#include "ziwei_astrology/engine/star_registry.h"
#include "ziwei_astrology/rules/catalog_snapshot.h"
#include "ziwei_astrology/rules/selection.h"

namespace quaven::ziwei {

class ZiweiRuleset;

// A snapshot, its registry, the tables compiled from one selection and the
// effective selection. Never changes once built; it shares ownership of its
// snapshot, so reloading the catalog does not affect it. The tables,
// registry and selection are shared, never copied: a copy of a context is a
// few shared pointers, and every copy reads the very same tables.
class ZiweiContext {
 public:
  // No snapshot, no registry, empty tables and selection; valid() is false.
  ZiweiContext() = default;
  // Validates the tables once, for validated_tables().
  ZiweiContext(std::shared_ptr<const detail::ZiweiCatalogSnapshot> snapshot,
               std::shared_ptr<const StarRegistry> star_registry, ZiweiCompiledTables compiled_tables,
               ZiweiSelection selection);

  // Throws std::logic_error "ZiweiContext is not initialized" without one.
  const StarRegistry& star_registry() const;
  const ZiweiCompiledTables& compiled_tables() const noexcept;
  // The same tables as a handle for the engine's handle forms; empty when
  // they failed validation or the context is default-constructed.
  const ValidatedTables& validated_tables() const noexcept { return validated_tables_; }
  const ZiweiSelection& selection() const noexcept;
  // Null for a default-constructed context.
  const std::shared_ptr<const detail::ZiweiCatalogSnapshot>& snapshot() const noexcept { return snapshot_; }

  // The snapshot's generation; 0 without a snapshot.
  std::uint64_t generation() const noexcept;

  // Both pointers set and the tables compiled for this registry.
  bool valid() const noexcept;

 private:
  std::shared_ptr<const detail::ZiweiCatalogSnapshot> snapshot_;
  std::shared_ptr<const StarRegistry> star_registry_;  // aliases snapshot_->star_registry
  std::shared_ptr<const ZiweiCompiledTables> compiled_tables_;  // null only when default-constructed or moved from
  ValidatedTables validated_tables_;                            // shares compiled_tables_
  std::shared_ptr<const ZiweiSelection> selection_;             // null as compiled_tables_
};

// The profile path and the snapshot currently loaded from it. The snapshot
// pointer is only read and replaced with the atomic shared-pointer
// operations, so reload() may run beside context builds on other threads.
class ZiweiDataCatalog {
 public:
  // Loads the first snapshot; loader errors propagate.
  explicit ZiweiDataCatalog(const std::string& profile_path);
  ZiweiDataCatalog(const ZiweiDataCatalog& other);
  // The source keeps its snapshot and loses only its path.
  ZiweiDataCatalog(ZiweiDataCatalog&& other) noexcept;
  ZiweiDataCatalog& operator=(const ZiweiDataCatalog&) = delete;
  ZiweiDataCatalog& operator=(ZiweiDataCatalog&&) = delete;
  ~ZiweiDataCatalog() = default;

  // Loads the profile again and publishes the new snapshot; on a throw the
  // old snapshot stays.
  void reload();

  // The current snapshot's generation; 0 without one.
  std::uint64_t generation() const noexcept;

  const std::string& profile_path() const noexcept { return profile_path_; }
  // The current snapshot, by atomic load.
  std::shared_ptr<const detail::ZiweiCatalogSnapshot> snapshot() const noexcept;

  // Compiles `selection` against the current snapshot, merged with the
  // ruleset's modules when it has any. Throws std::logic_error
  // "ZiweiDataCatalog is not initialized" without a snapshot, RuleLoadError
  // for merge and compilation errors. The catalog never changes.
  ZiweiContext create_context(const ZiweiSelection& selection, const ZiweiRuleset& ruleset) const;
  ZiweiContext create_context(const ZiweiSelection& selection) const;
  ZiweiContext create_context() const;

 private:
  std::string profile_path_;
  std::shared_ptr<const detail::ZiweiCatalogSnapshot> snapshot_;  // atomic access only
};

// Plain copies of a profile's registry and default tables; keeps no
// snapshot alive.
struct CompiledProfile {
  StarRegistry star_registry;
  ZiweiCompiledTables compiled_tables;
};

// Loads the profile and compiles its defaults in one call.
CompiledProfile compile_profile(const std::string& profile_path);

}  // namespace quaven::ziwei
