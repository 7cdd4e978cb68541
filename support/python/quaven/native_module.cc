// Stand-in for the package's core module quaven._native: registers only the
// two time types that _stelkor accepts, in the binding library's shared
// registry so that other modules find them. Both are guarded as _stelkor's
// classes are: an object made without __init__ would hand create_chart
// unset memory.
#include <pybind11/pybind11.h>

#include <cstdint>

#include "pybind11_guards/instance_guard.h"
#include "quaven/time_types.h"

namespace py = pybind11;

PYBIND11_MODULE(_native, m) {
  m.doc() = "Stand-in for the core module of the quaven package: time types only";

  py::class_<quaven::SplitJulianDate> split_julian_date(m, "SplitJulianDate");
  split_julian_date
      .def(py::init([](std::int64_t day, double fraction) { return quaven::SplitJulianDate{day, fraction}; }),
           py::arg("day"), py::arg("fraction") = 0.0)
      .def_readonly("day", &quaven::SplitJulianDate::day)
      .def_readonly("fraction", &quaven::SplitJulianDate::fraction);
  quaven::guards::guard_instances(split_julian_date);

  py::class_<quaven::CalendarDateTime> calendar_date_time(m, "CalendarDateTime");
  calendar_date_time
      .def(py::init([](std::int32_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour,
                       std::uint8_t minute, double second) {
             return quaven::CalendarDateTime{year, month, day, hour, minute, second};
           }),
           py::arg("year"), py::arg("month") = 1, py::arg("day") = 1, py::arg("hour") = 0, py::arg("minute") = 0,
           py::arg("second") = 0.0)
      .def_readonly("year", &quaven::CalendarDateTime::year)
      .def_readonly("month", &quaven::CalendarDateTime::month)
      .def_readonly("day", &quaven::CalendarDateTime::day)
      .def_readonly("hour", &quaven::CalendarDateTime::hour)
      .def_readonly("minute", &quaven::CalendarDateTime::minute)
      .def_readonly("second", &quaven::CalendarDateTime::second);
  quaven::guards::guard_instances(calendar_date_time);
}
