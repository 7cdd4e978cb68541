#include "ziwei_astrology/bindings/facts_reader.h"

#include <pybind11/stl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "ziwei_astrology/bindings/interned_keys.h"
#include "ziwei_astrology/bindings/status_raiser.h"
#include "ziwei_astrology/engine/anchors.h"

namespace py = pybind11;

namespace quaven::ziwei {
namespace {
struct SequencesOnly {};
}  // namespace
}  // namespace quaven::ziwei

namespace pybind11::detail {

// The vector caster for sequences alone. pybind11's own also reads sets,
// generators, map objects and dict views, in their iteration order and
// consuming them; refused here, they get the text pybind11 gives any value
// it refuses, as load_type words it for the plain vector type.
template <>
struct type_caster<std::vector<std::uint8_t>, quaven::ziwei::SequencesOnly>
    : list_caster<std::vector<std::uint8_t>, std::uint8_t> {
  bool load(handle src, bool convert) {
    return PySequence_Check(src.ptr()) != 0 && list_caster::load(src, convert);
  }
};

}  // namespace pybind11::detail

namespace quaven::ziwei {
namespace {

// Four pillar bytes, or the count of a sequence that has a different number
// of values (its values were still all converted).
struct PillarBytes {
  std::size_t count = 0;
  std::array<std::uint8_t, 4> bytes{};
};

bool all_pillar_bytes_valid(const PillarBytes& pillars) {
  for (std::uint8_t b : pillars.bytes)
    if (!pillar_byte_valid(b)) return false;
  return true;
}

void store_pillars(const PillarBytes& pillars, std::array<Pillar, 4>* out) {
  for (std::size_t i = 0; i < 4; ++i) (*out)[i] = pillar_from_byte(pillars.bytes[i]);
}

bool to_bool(const py::object& value) {
  if (value.ptr() == Py_True) return true;
  if (value.ptr() == Py_False) return false;
  return value.cast<bool>();
}

// A sequence of bytes: an exact list or tuple of exact ints is read in
// place; anything else goes through the vector conversion of sequences,
// which raises the cast error for what it refuses.
PillarBytes to_pillar_bytes(const py::object& value) {
  PillarBytes out;
  PyObject* sequence = value.ptr();
  if (PyList_CheckExact(sequence) || PyTuple_CheckExact(sequence)) {
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence);
    PyObject** items = PySequence_Fast_ITEMS(sequence);
    bool plain = true;
    for (Py_ssize_t i = 0; i < size && plain; ++i) {
      long v = 0;
      plain = exact_int_in(items[i], 0, 255, &v);
      if (plain && i < 4) out.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    }
    if (plain) {
      out.count = static_cast<std::size_t>(size);
      return out;
    }
  }
  py::detail::type_caster<std::vector<std::uint8_t>, SequencesOnly> caster;
  const std::vector<std::uint8_t>& bytes = py::detail::load_type(caster, value);
  out.count = bytes.size();
  for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) out.bytes[i] = bytes[i];
  return out;
}

}  // namespace

ChartFacts read_facts(const py::dict& facts, const SplitJulianDate& instant_utc, const CalendarDateTime& virtual_time,
                      std::uint8_t gender, std::uint8_t leap_month_strategy) {
  const DictLookup lookup(facts);
  // The solar pillars are checked before anything else is read.
  const PillarBytes solar = to_pillar_bytes(lookup.required(keys::solar_pillars));
  if (solar.count != 4) throw py::value_error("solar_pillars must have four values");
  if (!all_pillar_bytes_valid(solar)) throw py::value_error("solar_pillars contains invalid Ganzhi values");

  ChartFacts out;
  out.instant_utc = instant_utc;
  out.virtual_time = virtual_time;
  out.gender = gender;

  out.lunar.lunar_year = to_integer<std::int32_t>(lookup.required(keys::lunar_year));
  out.lunar.lunar_month = to_integer<std::uint8_t>(lookup.required(keys::lunar_month));
  out.lunar.lunar_day = to_integer<std::uint8_t>(lookup.required(keys::lunar_day));
  out.lunar.lunar_is_leap = to_bool(lookup.required(keys::lunar_is_leap));
  out.lunar.lunar_month_name = to_integer<std::uint8_t>(lookup.required(keys::lunar_month_name));
  store_pillars(solar, &out.solar_pillars);
  out.solar_day_from_previous_jie = to_integer<std::uint16_t>(lookup.required(keys::solar_day_from_previous_jie));

  const py::object effective_year = lookup.optional(keys::effective_lunar_year);
  const py::object effective_month = lookup.optional(keys::effective_lunar_month);
  if (effective_year.is_none() != effective_month.is_none())
    throw py::value_error("effective_lunar_year and effective_lunar_month must be supplied together");
  if (effective_year.is_none()) {
    raise_for_status(resolve_effective_lunar_month(out.lunar, leap_month_strategy, &out.effective_lunar_year,
                                                   &out.effective_lunar_month),
                     "Ziwei resolve effective lunar month");
  } else {
    out.effective_lunar_year = to_integer<std::int32_t>(effective_year);
    out.effective_lunar_month = to_integer<std::uint8_t>(effective_month);
    if (out.effective_lunar_month < 1 || out.effective_lunar_month > 12)
      throw py::value_error("effective_lunar_month must be from 1 through 12");
  }

  const py::object lunar_pillars = lookup.optional(keys::lunar_pillars);
  if (!lunar_pillars.is_none()) {
    const PillarBytes lunar = to_pillar_bytes(lunar_pillars);
    if (lunar.count != 4 || !all_pillar_bytes_valid(lunar))
      throw py::value_error("lunar_pillars must contain four valid Ganzhi values");
    store_pillars(lunar, &out.lunar_pillars);
  } else {
    // Year and month pillars from the effective year and month: each pair
    // comes from one number with even moduli, so it keeps one parity.
    const Pillar year = year_pillar(out.effective_lunar_year);
    const int month = out.effective_lunar_month;
    out.lunar_pillars[0] = year;
    out.lunar_pillars[1] = Pillar{static_cast<std::uint8_t>((month + 1 + 2 * (year.stem % 5)) % 10),
                                  static_cast<std::uint8_t>((month + 1) % 12)};
    out.lunar_pillars[2] = out.solar_pillars[2];
    out.lunar_pillars[3] = out.solar_pillars[3];
  }
  return out;
}

std::int32_t solar_year_of(const ChartFacts& facts) {
  const std::int32_t year = facts.virtual_time.year;
  const Pillar pillar = facts.solar_pillars[0];
  if (pillar == year_pillar(year)) return year;
  // The year before, unless there is none in range.
  if (year > std::numeric_limits<std::int32_t>::min() && pillar == year_pillar(year - 1)) return year - 1;
  throw std::runtime_error("Ziwei solar year does not match its year pillar");
}

}  // namespace quaven::ziwei
