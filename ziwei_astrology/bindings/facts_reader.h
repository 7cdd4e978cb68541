// Reads the facts dictionary of a moment (a birth, or the target of a flow)
// into the engine's ChartFacts.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "quaven/time_types.h"
#include "ziwei_astrology/engine/chart_facts.h"

namespace quaven::ziwei {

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
