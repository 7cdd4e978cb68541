// The extension module _stelkor: its docstring, the import of the core
// module whose time types the charts accept, and the four classes.
#include <pybind11/pybind11.h>

#include "pybind11_guards/instance_guard.h"
#include "ziwei_astrology/bindings/casting_class.h"
#include "ziwei_astrology/bindings/catalog_context.h"
#include "ziwei_astrology/bindings/natal_chart_class.h"

namespace py = pybind11;
using namespace quaven::ziwei;

PYBIND11_MODULE(_stelkor, m) {
  m.attr("__doc__") = "Direct pybind11 bindings for the optional Quaven Ziwei extension";
  // Registers SplitJulianDate and CalendarDateTime in the shared registry.
  py::module_::import("quaven._native");

  // All four classes exist before any member is bound, so that signatures
  // name the chart classes by their Python names.
  CatalogClass catalog(m, "NativeZiweiDataCatalog");
  ContextClass context(m, "NativeZiweiContext");
  NatalChartClass natal_chart(m, "NativeZiweiChart");
  CastingChartClass casting_chart(m, "NativeCastingChart");

  bind_catalog(catalog);
  bind_context(context);
  bind_casting_call(context);
  bind_create_chart(context);
  bind_natal_edits(natal_chart);
  bind_natal_queries(natal_chart);
  bind_flow_methods(natal_chart);
  bind_casting_chart(casting_chart);

  using quaven::guards::guard_instances;
  guard_instances(catalog);
  guard_instances(context);
  guard_instances(natal_chart);
  guard_instances(casting_chart);
}
