// Reads the facts dictionary of a moment (a birth, or the target of a flow)
// into the engine's ChartFacts.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>

#include "quaven/time_types.h"
#include "ziwei_astrology/bindings/interned_keys.h"
#include "ziwei_astrology/engine/chart_facts.h"

namespace quaven::ziwei {

// Lookups in a facts or overrides dictionary: read_facts, the two keys
// set_flow reads itself and the edits' overrides. An exact dict is read
// directly, the same lookup that subscription and get() make, without a key
// object or a bound method per call. A subclass may override either, so it
// is asked as before.
class DictLookup {
 public:
  explicit DictLookup(const pybind11::dict& dict) : dict_(dict), exact_(PyDict_CheckExact(dict.ptr()) != 0) {}

  // By subscription: a missing key raises the dictionary's own KeyError.
  pybind11::object required(const InternedKey& key) const {
    if (exact_) {
      PyObject* value = PyDict_GetItemWithError(dict_.ptr(), key.get());
      if (value != nullptr) return pybind11::reinterpret_borrow<pybind11::object>(value);
      if (PyErr_Occurred()) throw pybind11::error_already_set();
    }
    return dict_[pybind11::handle(key.get())];
  }

  // get(key, None): None for a missing key.
  pybind11::object optional(const InternedKey& key) const {
    if (exact_) {
      PyObject* value = PyDict_GetItemWithError(dict_.ptr(), key.get());
      if (value != nullptr) return pybind11::reinterpret_borrow<pybind11::object>(value);
      if (PyErr_Occurred()) throw pybind11::error_already_set();
      return pybind11::none();
    }
    return dict_.attr("get")(pybind11::handle(key.get()), pybind11::none());
  }

 private:
  const pybind11::dict& dict_;
  bool exact_;
};

// An exact int within [low, high]. to_integer leaves anything else (a
// subclass, an object with __index__, a value out of range) to pybind11's
// conversion, so that its errors stay the ones raised.
inline bool exact_int_in(PyObject* value, long low, long high, long* out) {
  if (!PyLong_CheckExact(value)) return false;
  int overflow = 0;
  const long v = PyLong_AsLongAndOverflow(value, &overflow);
  if (overflow != 0 || v < low || v > high) return false;
  *out = v;
  return true;
}

template <typename T>
T to_integer(const pybind11::object& value) {
  long v = 0;
  if (exact_int_in(value.ptr(), std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), &v))
    return static_cast<T>(v);
  return value.cast<T>();
}

// Checks the pillar bytes, takes the effective lunar year and month from the
// dictionary or derives them with `leap_month_strategy`, and takes the lunar
// pillars from the dictionary or computes them. Missing required keys raise
// KeyError, unconvertible values pybind11's cast error, bad values
// ValueError. Needs the interpreter lock.
ChartFacts read_facts(const pybind11::dict& facts, const SplitJulianDate& instant_utc,
                      const CalendarDateTime& virtual_time, std::uint8_t gender, std::uint8_t leap_month_strategy);

// The calendar year of virtual_time, or the year before when the solar year
// pillar says the solar year has not begun yet. Throws std::runtime_error
// when the pillar fits neither.
std::int32_t solar_year_of(const ChartFacts& facts);

}  // namespace quaven::ziwei
