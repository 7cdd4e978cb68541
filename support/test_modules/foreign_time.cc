// The time types of quaven._native bound again, as another extension built
// with pybind11 would bind them: under internals of a version of their own
// (set by the build), so that _stelkor finds neither class in its registry
// and can take their objects only through the conduit. The platform ABI,
// which the conduit checks, is the same.
//
// It also tells the tests the name under which a module-local class keeps
// its type record, for its own internals and for the shared ones, so that
// they can set that name on classes of their own.
#include <pybind11/pybind11.h>

#include <string>

#include "quaven/time_bindings.h"

#ifndef SHARED_INTERNALS_VERSION
#error "the build names the internals version that _stelkor and quaven._native share"
#endif
static_assert(PYBIND11_INTERNALS_VERSION != SHARED_INTERNALS_VERSION, "the internals must be others");

namespace py = pybind11;

namespace {

// A module-local class, whose dictionary shows this module's key.
struct LocalMark {};

// As PYBIND11_MODULE_LOCAL_ID spells it, for any internals version.
std::string module_local_key(int version) {
  return "__pybind11_module_local_v" + std::to_string(version) + PYBIND11_COMPILER_TYPE_LEADING_UNDERSCORE +
         PYBIND11_PLATFORM_ABI_ID + "__";
}

}  // namespace

PYBIND11_MODULE(_foreign_time, m) {
  m.doc() = "The time types of quaven._native under other pybind11 internals (tests only)";
  m.attr("INTERNALS_VERSION") = PYBIND11_INTERNALS_VERSION;
  m.attr("SHARED_INTERNALS_VERSION") = SHARED_INTERNALS_VERSION;
  m.attr("MODULE_LOCAL_KEY") = PYBIND11_MODULE_LOCAL_ID;
  m.def("module_local_key", &module_local_key, py::arg("version"));

  py::class_<LocalMark>(m, "LocalMark", py::module_local()).def(py::init<>());

  quaven::bind_time_types(m);
}
