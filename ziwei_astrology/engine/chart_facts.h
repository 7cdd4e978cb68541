// The engine's vocabulary: stems, branches, pillars, the facts of a moment,
// chart options, pillar inputs and edit overrides.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "quaven/time_types.h"

namespace quaven::ziwei {

constexpr std::uint8_t kStemCount = 10;
constexpr std::uint8_t kBranchCount = 12;
constexpr std::uint8_t kNoBranch = 255;

// Names used by rule files and rule modules. "wu" names stem 4 and branch 6.
constexpr std::array<std::string_view, 10> kStemNames = {"jia", "yi",  "bing", "ding", "wu",
                                                         "ji",  "geng", "xin", "ren",  "gui"};
constexpr std::array<std::string_view, 12> kBranchNames = {"zi", "chou", "yin", "mao",  "chen", "si",
                                                           "wu", "wei",  "shen", "you", "xu",   "hai"};

// Index of a stem or branch name, or -1.
constexpr int stem_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kStemNames.size(); ++i)
    if (kStemNames[i] == name) return static_cast<int>(i);
  return -1;
}
constexpr int branch_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kBranchNames.size(); ++i)
    if (kBranchNames[i] == name) return static_cast<int>(i);
  return -1;
}

struct Pillar {
  std::uint8_t stem = 0;
  std::uint8_t branch = 0;
};

inline bool operator==(Pillar a, Pillar b) { return a.stem == b.stem && a.branch == b.branch; }
inline bool operator!=(Pillar a, Pillar b) { return !(a == b); }

constexpr bool pillar_valid(std::uint8_t stem, std::uint8_t branch) {
  return stem <= 9 && branch <= 11 && ((stem ^ branch) & 1) == 0;
}
constexpr bool pillar_valid(Pillar p) { return pillar_valid(p.stem, p.branch); }

// (6 * stem - 5 * branch) mod 60 for a valid pillar.
constexpr int sexagenary_index(Pillar p) {
  return ((6 * p.stem - 5 * p.branch) % 60 + 60) % 60;
}

// The Python side passes a pillar as stem * 16 + branch.
constexpr bool pillar_byte_valid(std::uint8_t byte) {
  return pillar_valid(static_cast<std::uint8_t>(byte >> 4), static_cast<std::uint8_t>(byte & 15));
}
constexpr Pillar pillar_from_byte(std::uint8_t byte) {
  return Pillar{static_cast<std::uint8_t>(byte >> 4), static_cast<std::uint8_t>(byte & 15)};
}
constexpr std::uint8_t pillar_byte(Pillar p) {
  return static_cast<std::uint8_t>(p.stem * 16 + p.branch);
}

constexpr int positive_mod(std::int64_t value, int modulus) {
  const std::int64_t r = value % modulus;
  return static_cast<int>(r < 0 ? r + modulus : r);
}

// Calendar rule: the pillar of year number Y.
constexpr Pillar year_pillar(std::int32_t year) {
  return Pillar{static_cast<std::uint8_t>(positive_mod(static_cast<std::int64_t>(year) + 6, 10)),
                static_cast<std::uint8_t>(positive_mod(static_cast<std::int64_t>(year) + 8, 12))};
}

// Calendar rule (five tigers): the month or palace stem at a branch.
constexpr std::uint8_t five_tiger_stem(std::uint8_t year_stem, std::uint8_t branch) {
  return static_cast<std::uint8_t>((2 * (year_stem % 5) + 2 + positive_mod(branch - 2, 12)) % 10);
}

// Calendar rule (five rats): the stem of an hour.
constexpr std::uint8_t five_rat_stem(std::uint8_t day_stem, std::uint8_t hour_branch) {
  return static_cast<std::uint8_t>((2 * (day_stem % 5) + hour_branch) % 10);
}

struct LunarDate {
  std::int32_t lunar_year = 0;
  std::uint8_t lunar_month = 1;   // 1..12, or 13 read as 12
  std::uint8_t lunar_day = 1;     // 1..30
  bool lunar_is_leap = false;
  std::uint8_t lunar_month_name = 0;  // carried, never interpreted
};

struct ChartFacts {
  SplitJulianDate instant_utc;
  CalendarDateTime virtual_time;
  std::uint8_t gender = 0;
  LunarDate lunar;
  std::array<Pillar, 4> solar_pillars{};  // year, month, day, hour
  std::array<Pillar, 4> lunar_pillars{};  // year, month, day, hour
  std::int32_t effective_lunar_year = 0;
  std::uint8_t effective_lunar_month = 1;
  std::uint16_t solar_day_from_previous_jie = 1;  // 1..33
};

struct ChartOptions {
  std::uint8_t wu_hu_dun_boundary = 1;    // 1 lunar, 0 solar
  std::uint8_t sihua_boundary = 1;        // 1 lunar, 0 solar
  std::uint8_t body_master_boundary = 1;  // 1 lunar, 0 solar
  std::uint8_t chart_mode = 0;            // 0, 1, 2
};

inline bool operator==(const ChartOptions& a, const ChartOptions& b) {
  return a.wu_hu_dun_boundary == b.wu_hu_dun_boundary && a.sihua_boundary == b.sihua_boundary &&
         a.body_master_boundary == b.body_master_boundary && a.chart_mode == b.chart_mode;
}
inline bool operator!=(const ChartOptions& a, const ChartOptions& b) { return !(a == b); }

// True when no boundary is above 1 and chart_mode is at most 2.
constexpr bool chart_options_valid(const ChartOptions& o) {
  return o.wu_hu_dun_boundary <= 1 && o.sihua_boundary <= 1 && o.body_master_boundary <= 1 &&
         o.chart_mode <= 2;
}

struct ChartInput {
  std::int32_t year_stem = 0;    // 0..9
  std::int32_t year_branch = 0;  // 0..11, parity not tied to the stem
  std::int32_t month = 1;        // 1..12
  std::int32_t day = 1;          // 1..30
  std::int32_t hour_branch = 0;  // 0..11
};

inline bool operator==(const ChartInput& a, const ChartInput& b) {
  return a.year_stem == b.year_stem && a.year_branch == b.year_branch && a.month == b.month &&
         a.day == b.day && a.hour_branch == b.hour_branch;
}
inline bool operator!=(const ChartInput& a, const ChartInput& b) { return !(a == b); }

constexpr bool chart_input_valid(const ChartInput& in) {
  return in.year_stem >= 0 && in.year_stem <= 9 && in.year_branch >= 0 && in.year_branch <= 11 &&
         in.month >= 1 && in.month <= 12 && in.day >= 1 && in.day <= 30 && in.hour_branch >= 0 &&
         in.hour_branch <= 11;
}

// -1 marks an absent field.
struct ZiweiOverrides {
  std::int32_t year_stem = -1;
  std::int32_t year_branch = -1;
  std::int32_t month = -1;
  std::int32_t day = -1;
  std::int32_t hour_branch = -1;
  std::int32_t update_bureau = -1;
};

inline bool operator==(const ZiweiOverrides& a, const ZiweiOverrides& b) {
  return a.year_stem == b.year_stem && a.year_branch == b.year_branch && a.month == b.month &&
         a.day == b.day && a.hour_branch == b.hour_branch && a.update_bureau == b.update_bureau;
}
inline bool operator!=(const ZiweiOverrides& a, const ZiweiOverrides& b) { return !(a == b); }

constexpr bool overrides_valid(const ZiweiOverrides& o) {
  auto in = [](std::int32_t v, std::int32_t lo, std::int32_t hi) { return v == -1 || (v >= lo && v <= hi); };
  return in(o.year_stem, 0, 9) && in(o.year_branch, 0, 11) && in(o.month, 1, 12) && in(o.day, 1, 30) &&
         in(o.hour_branch, 0, 11) && in(o.update_bureau, 0, 1);
}

ChartOptions default_chart_options();
ChartOptions default_casting_options();

}  // namespace quaven::ziwei
