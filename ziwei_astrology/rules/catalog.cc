/*
 * Catalog and context code for one profile. ZiweiDataCatalog holds the profile path and a shared
 * snapshot, read and replaced only by atomic shared-pointer operations, so reload can swap in a
 * new one while contexts are built. create_context takes one snapshot, optionally merges ruleset
 * modules into a new snapshot, and compiles the selection against it. The resulting ZiweiContext
 * shares ownership of the snapshot and holds the tables, the registry aliasing the snapshot, and
 * the effective selection.
 */
#include "ziwei_astrology/rules/catalog.h"

#include <stdexcept>
#include <utility>

#include "ziwei_astrology/rules/catalog_loader.h"
#include "ziwei_astrology/rules/module_merge.h"
#include "ziwei_astrology/rules/rule_module.h"

namespace quaven::ziwei {
namespace {

using SnapshotPointer = std::shared_ptr<const detail::ZiweiCatalogSnapshot>;

ZiweiContext build_context(SnapshotPointer snapshot, const ZiweiSelection& selection) {
  ZiweiCompiledTables tables;
  ZiweiSelection effective;
  // Fills tables and effective from the snapshot; compilation errors propagate as exceptions.
  compile_selection(snapshot, selection, tables, effective);
  // The registry pointer keeps the whole snapshot alive.
  std::shared_ptr<const StarRegistry> registry(snapshot, &snapshot->star_registry);
  return ZiweiContext(std::move(snapshot), std::move(registry), std::move(tables), std::move(effective));
}

}  // namespace

ZiweiContext::ZiweiContext(std::shared_ptr<const detail::ZiweiCatalogSnapshot> snapshot,
                           std::shared_ptr<const StarRegistry> star_registry, ZiweiCompiledTables compiled_tables,
                           ZiweiSelection selection)
    : snapshot_(std::move(snapshot)),
      star_registry_(std::move(star_registry)),
      compiled_tables_(std::make_shared<const ZiweiCompiledTables>(std::move(compiled_tables))),
      selection_(std::make_shared<const ZiweiSelection>(std::move(selection))) {
  // Tables that fail validation leave the handle empty; the engine then
  // refuses them as it refuses them by name.
  make_validated_tables(compiled_tables_, &validated_tables_);
}

const StarRegistry& ZiweiContext::star_registry() const {
  // Only a default-constructed or moved-from context lacks a registry.
  if (!star_registry_) throw std::logic_error("ZiweiContext is not initialized");
  return *star_registry_;
}

// The empty records a context without its own reads as.
const ZiweiCompiledTables& ZiweiContext::compiled_tables() const noexcept {
  // Function-local statics are initialised once and thread-safely, so every empty context returns
  // the same empty tables.
  static const ZiweiCompiledTables kNoTables;
  return compiled_tables_ ? *compiled_tables_ : kNoTables;
}

const ZiweiSelection& ZiweiContext::selection() const noexcept {
  static const ZiweiSelection kNoSelection;
  return selection_ ? *selection_ : kNoSelection;
}

std::uint64_t ZiweiContext::generation() const noexcept { return snapshot_ ? snapshot_->generation : 0; }

bool ZiweiContext::valid() const noexcept {
  // The registry match compares fingerprints, so tables compiled for another snapshot's registry
  // make the context invalid.
  return snapshot_ && star_registry_ && tables_match_registry(compiled_tables(), *star_registry_);
}

ZiweiDataCatalog::ZiweiDataCatalog(const std::string& profile_path)
    : profile_path_(profile_path), snapshot_(load_catalog_snapshot(profile_path_)) {}

ZiweiDataCatalog::ZiweiDataCatalog(const ZiweiDataCatalog& other)
    : profile_path_(other.profile_path_), snapshot_(std::atomic_load(&other.snapshot_)) {}

ZiweiDataCatalog::ZiweiDataCatalog(ZiweiDataCatalog&& other) noexcept
    : profile_path_(std::move(other.profile_path_)), snapshot_(std::atomic_load(&other.snapshot_)) {}

void ZiweiDataCatalog::reload() {
  // The slow load holds no lock; the store swaps under the shared-pointer
  // lock and the old snapshot is released after it.
  SnapshotPointer fresh = load_catalog_snapshot(profile_path_);
  std::atomic_store(&snapshot_, std::move(fresh));
}

std::uint64_t ZiweiDataCatalog::generation() const noexcept {
  const SnapshotPointer current = std::atomic_load(&snapshot_);
  return current ? current->generation : 0;
}

std::shared_ptr<const detail::ZiweiCatalogSnapshot> ZiweiDataCatalog::snapshot() const noexcept {
  return std::atomic_load(&snapshot_);
}

ZiweiContext ZiweiDataCatalog::create_context(const ZiweiSelection& selection, const ZiweiRuleset& ruleset) const {
  // The snapshot is loaded once, so a concurrent reload cannot mix two snapshots within one
  // context.
  SnapshotPointer current = std::atomic_load(&snapshot_);
  if (!current) throw std::logic_error("ZiweiDataCatalog is not initialized");
  // Without modules the catalog's snapshot is used as is; otherwise the merge yields a new
  // snapshot that this context alone owns.
  if (ruleset.modules().empty()) return build_context(std::move(current), selection);
  return build_context(merge_rule_modules(current, ruleset, selection), selection);
}

ZiweiContext ZiweiDataCatalog::create_context(const ZiweiSelection& selection) const {
  return create_context(selection, ZiweiRuleset());
}

ZiweiContext ZiweiDataCatalog::create_context() const { return create_context(ZiweiSelection(), ZiweiRuleset()); }

CompiledProfile compile_profile(const std::string& profile_path) {
  CompiledProfile profile;
  {
    const ZiweiDataCatalog catalog(profile_path);
    const ZiweiContext context = catalog.create_context();
    profile.star_registry = context.star_registry();
    profile.compiled_tables = context.compiled_tables();
  }
  return profile;
}

}  // namespace quaven::ziwei
