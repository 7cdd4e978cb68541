// Stand-ins for the time types of the package's core module. The engine only
// carries these through; the flow methods read the day number, the year and
// the hour.
#pragma once

#include <cstdint>

namespace quaven {

struct SplitJulianDate {
  std::int64_t day = 0;        // Julian day number
  double fraction = 0.0;       // fraction of the day, 0 <= fraction < 1
};

struct CalendarDateTime {
  std::int32_t year = 0;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  double second = 0.0;
};

}  // namespace quaven
