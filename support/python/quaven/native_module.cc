// Stand-in for the package's core module quaven._native: registers only the
// two time types that _stelkor accepts, in the binding library's shared
// registry so that other modules find them.
#include <pybind11/pybind11.h>

#include "quaven/time_bindings.h"

PYBIND11_MODULE(_native, m) {
  m.doc() = "Stand-in for the core module of the quaven package: time types only";
  quaven::bind_time_types(m);
}
