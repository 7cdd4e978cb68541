// The Python classes NativeZiweiDataCatalog and NativeZiweiContext: a loaded
// catalog handed to contexts through a named capsule, and the context that
// charts are computed against, built from a selection dictionary and a list
// of rule-module dictionaries.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "ziwei_astrology/rules/catalog.h"
#include "ziwei_astrology/rules/rule_module.h"
#include "ziwei_astrology/rules/selection.h"

namespace quaven::ziwei {

// The name a context constructor asks of the catalog capsule. The capsule's
// pointer is the held ZiweiDataCatalog; its context, the catalog object,
// which the capsule keeps alive.
constexpr const char* kCatalogCapsuleName = "quaven_ziwei._native.NativeZiweiDataCatalog.v1";

struct NativeZiweiDataCatalog {
  explicit NativeZiweiDataCatalog(const std::string& profile_path) : catalog(profile_path) {}
  ZiweiDataCatalog catalog;
};

struct NativeZiweiContext {
  ZiweiContext context;
};

// Selection keys left out or None keep the empty default; map members may be
// anything dict() accepts.
ZiweiSelection read_selection(const pybind11::dict& selection);

// The six keys "label", "stars_json", "brightness_json", "sihua_json",
// "flow_json", "masters_json", each required, read by subscription.
ZiweiModuleSource read_module_source(const pybind11::handle& item);

using CatalogClass = pybind11::class_<NativeZiweiDataCatalog>;
using ContextClass = pybind11::class_<NativeZiweiContext>;

void bind_catalog(CatalogClass& cls);
// The constructor, generation and the star look-ups; casting and
// create_chart are bound by their own files.
void bind_context(ContextClass& cls);

}  // namespace quaven::ziwei
