#include "ziwei_astrology/bindings/status_raiser.h"

#include <pybind11/pybind11.h>

#include <stdexcept>

namespace py = pybind11;

namespace quaven::ziwei {

void raise_for_status(StatusCode status, const char* context) {
  if (status == 0) return;
  // Imported on every failure: cheap once cached, and a replaced raiser is
  // honoured.
  py::object raiser = py::module_::import("quaven.errors").attr("_raise_for_status");
  raiser(context, status, status_name(status), status_message(status), status_category(status));
  throw std::runtime_error("native status raiser returned without throwing");
}

}  // namespace quaven::ziwei
