#include "ziwei_astrology/bindings/facts_reader.h"

#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "ziwei_astrology/bindings/status_raiser.h"
#include "ziwei_astrology/engine/anchors.h"

namespace py = pybind11;

namespace quaven::ziwei {
namespace {

bool all_pillar_bytes_valid(const std::vector<std::uint8_t>& bytes) {
  for (std::uint8_t b : bytes)
    if (!pillar_byte_valid(b)) return false;
  return true;
}

void store_pillars(const std::vector<std::uint8_t>& bytes, std::array<Pillar, 4>* out) {
  for (std::size_t i = 0; i < 4; ++i) (*out)[i] = pillar_from_byte(bytes[i]);
}

py::object get_optional(const py::dict& facts, const char* key) { return facts.attr("get")(key, py::none()); }

}  // namespace

ChartFacts read_facts(const py::dict& facts, const SplitJulianDate& instant_utc, const CalendarDateTime& virtual_time,
                      std::uint8_t gender, std::uint8_t leap_month_strategy) {
  // The solar pillars are checked before anything else is read.
  const auto solar = py::object(facts["solar_pillars"]).cast<std::vector<std::uint8_t>>();
  if (solar.size() != 4) throw py::value_error("solar_pillars must have four values");
  if (!all_pillar_bytes_valid(solar)) throw py::value_error("solar_pillars contains invalid Ganzhi values");

  ChartFacts out;
  out.instant_utc = instant_utc;
  out.virtual_time = virtual_time;
  out.gender = gender;

  out.lunar.lunar_year = py::object(facts["lunar_year"]).cast<std::int32_t>();
  out.lunar.lunar_month = py::object(facts["lunar_month"]).cast<std::uint8_t>();
  out.lunar.lunar_day = py::object(facts["lunar_day"]).cast<std::uint8_t>();
  out.lunar.lunar_is_leap = py::object(facts["lunar_is_leap"]).cast<bool>();
  out.lunar.lunar_month_name = py::object(facts["lunar_month_name"]).cast<std::uint8_t>();
  store_pillars(solar, &out.solar_pillars);
  out.solar_day_from_previous_jie = py::object(facts["solar_day_from_previous_jie"]).cast<std::uint16_t>();

  const py::object effective_year = get_optional(facts, "effective_lunar_year");
  const py::object effective_month = get_optional(facts, "effective_lunar_month");
  if (effective_year.is_none() != effective_month.is_none())
    throw py::value_error("effective_lunar_year and effective_lunar_month must be supplied together");
  if (effective_year.is_none()) {
    raise_for_status(resolve_effective_lunar_month(out.lunar, leap_month_strategy, &out.effective_lunar_year,
                                                   &out.effective_lunar_month),
                     "Ziwei resolve effective lunar month");
  } else {
    out.effective_lunar_year = effective_year.cast<std::int32_t>();
    out.effective_lunar_month = effective_month.cast<std::uint8_t>();
    if (out.effective_lunar_month < 1 || out.effective_lunar_month > 12)
      throw py::value_error("effective_lunar_month must be from 1 through 12");
  }

  const py::object lunar_pillars = get_optional(facts, "lunar_pillars");
  if (!lunar_pillars.is_none()) {
    const auto lunar = lunar_pillars.cast<std::vector<std::uint8_t>>();
    if (lunar.size() != 4 || !all_pillar_bytes_valid(lunar))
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
