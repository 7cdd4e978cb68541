#include "ziwei_astrology/bindings/catalog_context.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "ziwei_astrology/bindings/interned_keys.h"
#include "ziwei_astrology/engine/star_registry.h"
#include "ziwei_astrology/rules/module_documents.h"
#include "ziwei_astrology/rules/rule_errors.h"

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

// Raises `type` with the whole text: the standard translation builds it
// from what(), which ends at a NUL, and drops a text that is not UTF-8.
[[noreturn]] void raise_whole_text(PyObject* type, const std::string& text) {
  const py::object value = py::reinterpret_steal<py::object>(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace"));
  if (!value) throw py::error_already_set();
  PyErr_SetObject(type, value.ptr());
  throw py::error_already_set();
}

// Runs a load or a compile whose messages quote the caller's paths, labels
// and keys; the exceptions keep their Python types.
template <typename Operation>
decltype(auto) with_whole_messages(Operation&& operation) {
  try {
    return operation();
  } catch (const RuleLoadError& error) {
    raise_whole_text(PyExc_RuntimeError, error.message());
  } catch (const std::invalid_argument& error) {
    raise_whole_text(PyExc_ValueError, error.what());
  }
}

// Frees the catalog object the capsule kept alive.
void release_capsule_catalog(PyObject* capsule) {
  Py_XDECREF(static_cast<PyObject*>(PyCapsule_GetContext(capsule)));
}

py::capsule core_context_capsule(NativeZiweiDataCatalog& self) {
  // The Python object that owns `self`: pybind11 finds the existing one.
  py::object owner = py::cast(&self, py::return_value_policy::reference);
  auto capsule = py::reinterpret_steal<py::capsule>(
      PyCapsule_New(static_cast<void*>(&self.catalog), kCatalogCapsuleName, &release_capsule_catalog));
  if (!capsule || PyCapsule_SetContext(capsule.ptr(), owner.ptr()) != 0) throw py::error_already_set();
  owner.release();  // now the capsule's reference
  return capsule;
}

// The catalog behind a capsule, with the catalog object that keeps it alive
// (none for a capsule made elsewhere under the same name).
struct CapsuleCatalog {
  py::object owner;
  const ZiweiDataCatalog* catalog;
};

CapsuleCatalog catalog_from_capsule(const py::capsule& capsule) {
  // The name check is the interpreter's (ValueError on a mismatch); the
  // pointer is trusted once the name matches.
  void* pointer = PyCapsule_GetPointer(capsule.ptr(), kCatalogCapsuleName);
  if (pointer == nullptr) throw py::error_already_set();
  auto* owner = static_cast<PyObject*>(PyCapsule_GetContext(capsule.ptr()));
  if (owner == nullptr && PyErr_Occurred()) throw py::error_already_set();
  return {py::reinterpret_borrow<py::object>(owner), static_cast<const ZiweiDataCatalog*>(pointer)};
}

NativeZiweiContext make_context(const py::capsule& capsule, const py::dict& selection, const py::list& modules) {
  // Held to the end: the selection and module readers run Python code that
  // may drop every other reference to the catalog.
  const CapsuleCatalog source = catalog_from_capsule(capsule);
  const ZiweiSelection wanted = read_selection(selection);
  ZiweiRuleset ruleset;
  // By index with a bounds check each time: reading an item runs Python code
  // that may change the list.
  for (std::size_t i = 0; i < py::len(modules); ++i) {
    const py::object item = modules[i];
    const ZiweiModuleSource module = read_module_source(item);
    // Grown in place, so that a long list of modules costs linear time.
    with_whole_messages([&] { ruleset = std::move(ruleset).with_module(load_json_rule_module(module)); });
  }
  return with_whole_messages([&] { return NativeZiweiContext{source.catalog->create_context(wanted, ruleset)}; });
}

py::dict star_metadata(const NativeZiweiContext& self, StarId id) {
  const StarRegistry& registry = self.context.star_registry();
  if (id >= registry.size()) throw py::index_error("star id must be below star_count");
  const StarEntry& entry = registry.entry_at(id);
  py::dict out;
  set_int(out, keys::id, id);
  set_item(out, keys::key, py::str(entry.key));
  set_int(out, keys::category, static_cast<int>(entry.category));
  set_bool(out, keys::is_natal, entry.is_natal);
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
  cls.def(py::init([](const std::string& profile_path) {
            return with_whole_messages([&] { return new NativeZiweiDataCatalog(profile_path); });
          }),
          py::arg("profile_path"))
      .def("_core_context_capsule", &core_context_capsule)
      .def("reload", [](NativeZiweiDataCatalog& self) { with_whole_messages([&] { self.catalog.reload(); }); })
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
