// The classes of the two time types, as quaven._native binds them. A test
// module binds them again under other internals of the binding library, and
// must offer the very same constructors and members.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "pybind11_guards/instance_guard.h"
#include "quaven/time_types.h"

namespace quaven {

// Both are guarded as _stelkor's classes are: an object made without
// __init__ would hand create_chart unset memory.
inline void bind_time_types(pybind11::module_& m) {
  namespace py = pybind11;

  py::class_<SplitJulianDate> split_julian_date(m, "SplitJulianDate");
  split_julian_date
      .def(py::init([](std::int64_t day, double fraction) { return SplitJulianDate{day, fraction}; }), py::arg("day"),
           py::arg("fraction") = 0.0)
      .def_readonly("day", &SplitJulianDate::day)
      .def_readonly("fraction", &SplitJulianDate::fraction);
  guards::guard_instances(split_julian_date);

  py::class_<CalendarDateTime> calendar_date_time(m, "CalendarDateTime");
  calendar_date_time
      .def(py::init([](std::int32_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour,
                       std::uint8_t minute, double second) {
             return CalendarDateTime{year, month, day, hour, minute, second};
           }),
           py::arg("year"), py::arg("month") = 1, py::arg("day") = 1, py::arg("hour") = 0, py::arg("minute") = 0,
           py::arg("second") = 0.0)
      .def_readonly("year", &CalendarDateTime::year)
      .def_readonly("month", &CalendarDateTime::month)
      .def_readonly("day", &CalendarDateTime::day)
      .def_readonly("hour", &CalendarDateTime::hour)
      .def_readonly("minute", &CalendarDateTime::minute)
      .def_readonly("second", &CalendarDateTime::second);
  guards::guard_instances(calendar_date_time);
}

}  // namespace quaven
