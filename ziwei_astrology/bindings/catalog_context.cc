#include "ziwei_astrology/bindings/catalog_context.h"

#include <cstdint>
#include <string>
#include <utility>

#include "ziwei_astrology/engine/star_registry.h"
#include "ziwei_astrology/rules/module_documents.h"

namespace py = pybind11;

namespace quaven::ziwei {
namespace {

void read_selection_text(const py::dict& selection, const char* key, std::string* out) {
  const py::object value = selection.attr("get")(key);
  if (!value.is_none()) *out = value.cast<std::string>();
}

void read_selection_map(const py::dict& selection, const char* key, OptionMap* out) {
  py::object value = selection.attr("get")(key);
  if (value.is_none()) return;
  const py::dict entries(std::move(value));  // dict() for anything that is not a dict yet
  for (const auto& [name, option] : entries) (*out)[name.cast<std::string>()] = option.cast<std::string>();
}

ZiweiDataCatalog& catalog_from_capsule(const py::capsule& capsule) {
  // The name check is the interpreter's (ValueError on a mismatch); the
  // pointer is trusted once the name matches.
  void* pointer = PyCapsule_GetPointer(capsule.ptr(), kCatalogCapsuleName);
  if (pointer == nullptr) throw py::error_already_set();
  return *static_cast<ZiweiDataCatalog*>(pointer);
}

NativeZiweiContext make_context(const py::capsule& capsule, const py::dict& selection, const py::list& modules) {
  const ZiweiDataCatalog& catalog = catalog_from_capsule(capsule);
  const ZiweiSelection wanted = read_selection(selection);
  ZiweiRuleset ruleset;
  // By index with a bounds check each time: reading an item runs Python code
  // that may change the list.
  for (std::size_t i = 0; i < py::len(modules); ++i) {
    const py::object item = modules[i];
    ruleset = ruleset.with_module(load_json_rule_module(read_module_source(item)));
  }
  return NativeZiweiContext{catalog.create_context(wanted, ruleset)};
}

py::dict star_metadata(const NativeZiweiContext& self, StarId id) {
  const StarEntry& entry = self.context.star_registry().entry_at(id);
  py::dict out;
  out["id"] = id;
  out["key"] = py::str(entry.key);
  out["category"] = static_cast<int>(entry.category);
  out["is_natal"] = entry.is_natal;
  return out;
}

int find_star(const NativeZiweiContext& self, const std::string& key) {
  StarId id = kNoStar;
  return self.context.star_registry().find_star_id(key, &id) ? static_cast<int>(id) : -1;
}

}  // namespace

ZiweiSelection read_selection(const py::dict& selection) {
  ZiweiSelection out;
  read_selection_text(selection, "placement_default", &out.placement_default);
  read_selection_text(selection, "brightness_default", &out.brightness_default);
  read_selection_text(selection, "sihua_default", &out.sihua_default);
  read_selection_text(selection, "masters", &out.masters);
  read_selection_text(selection, "longevity", &out.longevity);
  read_selection_map(selection, "placement", &out.placement);
  read_selection_map(selection, "brightness", &out.brightness);
  read_selection_map(selection, "sihua", &out.sihua);
  return out;
}

ZiweiModuleSource read_module_source(const py::handle& item) {
  ZiweiModuleSource out;
  out.label = py::object(item["label"]).cast<std::string>();
  out.stars_json = py::object(item["stars_json"]).cast<std::string>();
  out.brightness_json = py::object(item["brightness_json"]).cast<std::string>();
  out.sihua_json = py::object(item["sihua_json"]).cast<std::string>();
  out.flow_json = py::object(item["flow_json"]).cast<std::string>();
  out.masters_json = py::object(item["masters_json"]).cast<std::string>();
  return out;
}

void bind_catalog(CatalogClass& cls) {
  cls.def(py::init<const std::string&>(), py::arg("profile_path"))
      .def("_core_context_capsule",
           [](NativeZiweiDataCatalog& self) {
             return py::capsule(static_cast<void*>(&self.catalog), kCatalogCapsuleName);
           })
      .def("reload", [](NativeZiweiDataCatalog& self) { self.catalog.reload(); })
      .def_property_readonly("generation",
                             [](const NativeZiweiDataCatalog& self) { return self.catalog.generation(); });
}

void bind_context(ContextClass& cls) {
  cls.def(py::init(&make_context), py::arg("catalog"), py::arg("selection"), py::arg("modules") = py::list())
      .def_property_readonly("generation", [](const NativeZiweiContext& self) { return self.context.generation(); })
      .def_property_readonly("star_count",
                             [](const NativeZiweiContext& self) { return self.context.star_registry().size(); })
      .def("find_star", &find_star)
      .def("star_metadata", &star_metadata);
}

}  // namespace quaven::ziwei
