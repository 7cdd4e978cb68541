/*
 * Maps a target decade, year, month, day or hour onto a palace of a natal chart. Each result is a
 * LimitHeader of level, stem, branch and palace index, plus fields for its level. Decade and
 * childhood limits walk from the life-palace branch in a direction set by birth-year parity and
 * gender. A year takes its own pillar, a month is counted from the dou jun branch of its target
 * year, a day from its month's palace and an hour from its day's palace, so the daily and hourly
 * calls need the record built one level up. Each operation fills a local record and writes the
 * output only after every check passes, so a refusal leaves the output untouched.
 */
#include "ziwei_astrology/engine/flow_limits.h"

#include "ziwei_astrology/engine/anchors.h"
#include "ziwei_astrology/engine/status.h"

namespace quaven::ziwei {

namespace {

// Made by every operation before it reads the chart.
bool limits_chart_valid(const NatalChart& chart) {
  // Checks the frame the limits read: anchors_valid on the anchors, a body branch of 0..11, gender
  // 0 or 1, and every palace stem 0..9, since palace_stems[branch] feeds directly into headers.
  if (!anchors_valid(chart.anchors) || chart.body_branch > 11 || chart.gender > 1) return false;
  for (std::uint8_t stem : chart.palace_stems) {
    if (stem > 9) return false;
  }
  return true;
}

// First palace index whose branch is `branch`; false when there is none.
bool palace_index_of(const NatalChart& chart, std::uint8_t branch, std::uint8_t* index) {
  // Scans the twelve palace anchors in order and reports the first hit; a branch held by no palace
  // makes every caller refuse.
  for (std::uint8_t i = 0; i < 12; ++i) {
    if (chart.anchors[anchor::kPalaces + i] == branch) {
      *index = i;
      return true;
    }
  }
  return false;
}

// Folds any signed offset into 0..11, as backward runs need: start 10 walked back 99 steps is -89,
// which gives 7.
std::uint8_t branch_mod(std::int64_t value) { return static_cast<std::uint8_t>(positive_mod(value, 12)); }

std::uint8_t life_branch(const NatalChart& chart) { return chart.anchors[anchor::kPalaces]; }

// Bureau anchors 0..4 give 2..6, the virtual age at which the first decade starts; compute_decade
// refuses anchors above 4.
std::int32_t bureau_number(const NatalChart& chart) { return chart.anchors[anchor::kBureau] + 2; }

// Decades run forward when the birth year's parity matches the gender.
bool decades_forward(const NatalChart& chart, std::int32_t birth_year) {
  // E.g. birth year 2000 runs forward for gender 0 and backward for gender 1; positive_mod keeps
  // -1 odd.
  return positive_mod(birth_year, 2) == chart.gender;
}

}  // namespace

bool make_limit_header(const NatalChart& chart, ZiweiFlowLevel level, std::uint8_t stem,
                       std::uint8_t branch, LimitHeader* out) {
  // Writes *out only after the palace lookup succeeds, so a refused header leaves the caller's
  // record as it was.
  if (out == nullptr || stem > 9 || branch > 11) return false;
  std::uint8_t index = 0;
  if (!palace_index_of(chart, branch, &index)) return false;
  *out = LimitHeader{level, stem, branch, index};
  return true;
}

int compute_decade_flow(const NatalChart& chart, std::int32_t birth_year, std::int32_t target_year,
                        std::uint8_t childhood_strategy, DecadeFlow* out) {
  if (out == nullptr || !limits_chart_valid(chart)) return kStatusInvalidArgument;
  // A target before birth is refused here, so the childhood path never gets a negative year count
  // from this caller.
  if (childhood_strategy > 1 || target_year < birth_year) return kStatusInvalidArgument;
  // Year in which the first decade starts: the birth year is age 1, so age bureau falls bureau - 1
  // years later, e.g. 2000 with bureau 2 gives 2001. The 64-bit sum cannot overflow for birth
  // years near the int32 top.
  const std::int64_t first = static_cast<std::int64_t>(birth_year) + bureau_number(chart) - 1;
  if (target_year < first) {
    // Earlier years belong to the childhood limit, which repeats the chart and strategy checks
    // itself.
    return compute_childhood_limit(chart, birth_year, target_year, childhood_strategy, out);
  }
  const std::int64_t d = target_year - first;
  // Decade 65535 is the last a 16-bit index can name.
  if (d > 655349) return kStatusInvalidArgument;
  // Ten years per decade counted from first: target 2125 with first 2001 gives d = 124 and decade
  // 13.
  return compute_decade(chart, birth_year, static_cast<std::uint16_t>(d / 10 + 1), out);
}

int compute_decade(const NatalChart& chart, std::int32_t birth_year, std::uint16_t decade_index,
                   DecadeFlow* out) {
  if (out == nullptr || decade_index == 0 || !limits_chart_valid(chart)) return kStatusInvalidArgument;
  if (chart.anchors[anchor::kBureau] > 4) return kStatusInvalidArgument;
  const std::int32_t k = decade_index;
  // Decade k starts at age 10(k-1) + bureau, e.g. decade 13 with bureau 2 starts at age 122 and,
  // for birth 2000, in 2121.
  const std::int32_t start_age = 10 * (k - 1) + bureau_number(chart);
  const std::int64_t start_year = static_cast<std::int64_t>(birth_year) + start_age - 1;
  // end_year = start_year + 9 must fit too.
  if (start_year > 2147483638) return kStatusInvalidArgument;

  // Decade 1 sits in the life palace and each later decade moves one branch, so twelve decades
  // bring it back: decade 13 from life 2 forward is 2 + 12 = 14, i.e. branch 2.
  const std::int64_t step = decades_forward(chart, birth_year) ? k - 1 : -(k - 1);
  const std::uint8_t branch = branch_mod(life_branch(chart) + step);
  DecadeFlow result;
  // The stem comes from palace_stems indexed by branch, not by palace index; the header then looks
  // the branch up to get the palace index.
  if (!make_limit_header(chart, kFlowDecade, chart.palace_stems[branch], branch, &result.header)) {
    return kStatusInvalidArgument;
  }
  result.decade_index = decade_index;
  result.start_age = start_age;
  result.end_age = start_age + 9;
  result.start_year = static_cast<std::int32_t>(start_year);
  result.end_year = static_cast<std::int32_t>(start_year + 9);
  result.is_childhood = 0;
  *out = result;
  return kStatusOk;
}

int compute_childhood_limit(const NatalChart& chart, std::int32_t birth_year, std::int32_t target_year,
                            std::uint8_t childhood_strategy, DecadeFlow* out) {
  if (out == nullptr || !limits_chart_valid(chart) || childhood_strategy > 1) return kStatusInvalidArgument;
  // Years since birth in 64 bits: birth INT32_MIN with target INT32_MAX gives 2^32 - 1, which the
  // age check refuses instead of overflowing.
  const std::int64_t n = static_cast<std::int64_t>(target_year) - birth_year;
  if (n < 0) return kStatusInvalidArgument;
  const std::int64_t age = n + 1;
  // Only ages 1..bureau-1 are childhood, so n is at most bureau - 2 (4 for bureau 6) and the table
  // read below stays inside its six entries.
  if (age >= bureau_number(chart)) return kStatusInvalidArgument;

  std::int64_t offset;
  if (childhood_strategy == 1) {
    // Strategy 1 moves n branches in the decade direction: life 7 at age 3 (n = 2) gives 9 forward
    // and 5 backward.
    offset = decades_forward(chart, birth_year) ? n : -n;
  } else {
    // Strategy 0 counts table[n] branches backward from the life branch: age 2 reads 4, so life 7
    // gives branch 3.
    offset = -kChildhoodPalaceIndex[static_cast<std::size_t>(n)];
  }
  const std::uint8_t branch = branch_mod(life_branch(chart) + offset);
  DecadeFlow result;
  if (!make_limit_header(chart, kFlowDecade, chart.palace_stems[branch], branch, &result.header)) {
    return kStatusInvalidArgument;
  }
  // Decade index 0 and a one-year age and year range mark the childhood record.
  result.decade_index = 0;
  result.start_age = result.end_age = static_cast<std::int32_t>(age);
  result.start_year = result.end_year = target_year;
  result.is_childhood = 1;
  *out = result;
  return kStatusOk;
}

int compute_small_limit(const NatalChart& chart, std::uint8_t birth_year_branch, std::int32_t virtual_age,
                        SmallLimit* out) {
  if (out == nullptr || !limits_chart_valid(chart)) return kStatusInvalidArgument;
  if (birth_year_branch > 11 || virtual_age < 1) return kStatusInvalidArgument;
  // Only the birth-year branch mod 4 matters, so branches 0, 4 and 8 share start 10.
  const std::int64_t start = kSmallLimitStart[birth_year_branch % 4];
  const std::int64_t step = static_cast<std::int64_t>(virtual_age) - 1;
  // Gender 0 walks forward one branch per year of age, any other valid gender backward; birth-year
  // parity plays no part here. E.g. start 10, age 2, gender 1 gives 9.
  const std::uint8_t branch = branch_mod(chart.gender == 0 ? start + step : start - step);
  std::uint8_t index = 0;
  // The same palace lookup as make_limit_header, done here because SmallLimit carries no header.
  if (!palace_index_of(chart, branch, &index)) return kStatusInvalidArgument;
  *out = SmallLimit{chart.palace_stems[branch], branch, index, virtual_age};
  return kStatusOk;
}

int compute_yearly_flow(const NatalChart& chart, std::int32_t year, YearlyFlow* out) {
  if (out == nullptr || !limits_chart_valid(chart)) return kStatusInvalidArgument;
  // The year's own stem and branch become the coordinate pillar; no range is put on the year.
  const Pillar pillar = year_pillar(year);
  YearlyFlow result;
  if (!make_limit_header(chart, kFlowYearly, pillar.stem, pillar.branch, &result.header)) {
    return kStatusInvalidArgument;
  }
  result.year = year;
  *out = result;
  return kStatusOk;
}

int compute_monthly_flow(const NatalChart& chart, std::int32_t lunar_year, std::int32_t target_year,
                         std::uint8_t month, std::uint8_t effective_month, std::uint8_t sequence, bool is_leap,
                         std::uint32_t month_index, std::uint8_t building_branch,
                         std::uint8_t palace_month_index, std::uint8_t birth_month,
                         std::uint8_t birth_hour_branch, MonthlyFlow* out) {
  if (out == nullptr || !limits_chart_valid(chart)) return kStatusInvalidArgument;
  auto outside = [](unsigned v, unsigned lo, unsigned hi) { return v < lo || v > hi; };
  // month_index accepts 0..12 and is checked on its own because it is a 32-bit count; values the
  // wrappers wrap below zero land far above 12.
  if (outside(month, 1, 12) || outside(effective_month, 1, 12) || outside(sequence, 1, 15) ||
      outside(palace_month_index, 1, 15) || month_index > 12 || building_branch > 11 ||
      birth_hour_branch > 11 || outside(birth_month, 1, 12)) {
    return kStatusInvalidArgument;
  }
  const Pillar year = year_pillar(target_year);
  // From the year branch as the first month, back to the birth month and
  // forward by the birth hour.
  const std::uint8_t dou_jun = branch_mod(static_cast<std::int64_t>(year.branch) - birth_month +
                                          birth_hour_branch + 1);
  // E.g. target 2024 (branch 4), birth month 3, hour 5: dou jun is 4 - 3 + 5 + 1 = 7.
  // palace_month_index 1 stays there and 13 wraps back to it.
  const std::uint8_t branch = branch_mod(dou_jun + palace_month_index - 1);
  // Year stems 0 and 5 start month_index 0 at stem 2, and each step adds one, so month_index 12
  // under year stem 0 gives (0 + 2 + 12) mod 10 = 4.
  const std::uint8_t stem = static_cast<std::uint8_t>((2 * (year.stem % 5) + 2 + month_index) % 10);

  MonthlyFlow result;
  if (!make_limit_header(chart, kFlowMonthly, stem, branch, &result.header)) return kStatusInvalidArgument;
  result.lunar_year = lunar_year;
  result.month = month;
  result.sequence = sequence;
  result.target_year = target_year;
  result.effective_month = effective_month;
  result.is_leap = is_leap ? 1 : 0;
  result.building_branch = building_branch;
  result.palace_month_index = palace_month_index;
  result.dou_jun_branch = dou_jun;
  *out = result;
  return kStatusOk;
}

int compute_monthly_flow_by_sequence(const NatalChart& chart, std::int32_t year, std::uint8_t month,
                                     std::uint8_t sequence, bool is_leap, std::uint8_t birth_month,
                                     std::uint8_t birth_hour_branch, MonthlyFlow* out) {
  // A sequence of 0 wraps month_index far above 12 and is refused there.
  const std::uint32_t month_index = static_cast<std::uint32_t>(sequence) - 1u;
  // Months are built from branch 2: sequence 1 gives 2, 11 gives 0, 12 gives 1 and 13 wraps to 2.
  const std::uint8_t building_branch = static_cast<std::uint8_t>((sequence + 1) % 12);
  // The year serves as both lunar and target year, the month as its own effective month and the
  // sequence as the palace count. Sequences 14 and 15 pass the sequence range but fail on
  // month_index 13 and 14.
  return compute_monthly_flow(chart, year, year, month, month, sequence, is_leap, month_index, building_branch,
                              sequence, birth_month, birth_hour_branch, out);
}

int compute_monthly_flow_by_building_branch(const NatalChart& chart, std::int32_t lunar_year,
                                            std::int32_t target_year, std::uint8_t month,
                                            std::uint8_t effective_month, std::uint8_t sequence, bool is_leap,
                                            std::uint8_t building_branch,
                                            std::uint8_t flow_month_palace_strategy, std::uint8_t birth_month,
                                            std::uint8_t birth_hour_branch, MonthlyFlow* out) {
  // Checked here because building_branch feeds the month stem and the strategy picks the palace
  // count, and compute_monthly_flow sees neither the strategy nor the raw inputs.
  if (building_branch > 11 || flow_month_palace_strategy > 1) return kStatusInvalidArgument;
  // A leap month takes the stem of the month it belongs to; any other month
  // the stem of the branch it is built on. An effective month of 0 wraps and
  // is refused by the combined check.
  const std::uint32_t month_index = is_leap ? static_cast<std::uint32_t>(effective_month) - 1u
                                            : static_cast<std::uint32_t>(positive_mod(building_branch - 2, 12));
  // A plain month on branch 2 gets month_index 0 and on branch 1 gets 11; a leap sixth month at
  // sequence 7 is placed on palace count 6 under strategy 1 and 7 under strategy 0.
  const std::uint8_t palace_month_index = flow_month_palace_strategy == 1 ? effective_month : sequence;
  return compute_monthly_flow(chart, lunar_year, target_year, month, effective_month, sequence, is_leap,
                              month_index, building_branch, palace_month_index, birth_month, birth_hour_branch,
                              out);
}

int compute_daily_flow(const NatalChart& chart, const MonthlyFlow& monthly, std::uint8_t day,
                       std::uint8_t day_stem, DailyFlow* out) {
  if (out == nullptr || !limits_chart_valid(chart)) return kStatusInvalidArgument;
  // The monthly record is checked too, since the caller may pass any MonthlyFlow, including one of
  // another level.
  if (monthly.header.level != kFlowMonthly || day_stem > 9 || day < 1 || day > 33 || monthly.header.stem > 9 ||
      monthly.header.branch > 11) {
    return kStatusInvalidArgument;
  }
  // Day 1 sits in the month's palace and each day moves one branch on: day 13 wraps back, and day
  // 33 from branch 7 gives 39 mod 12 = 3. The day stem is used as given.
  const std::uint8_t branch = branch_mod(monthly.header.branch + day - 1);
  DailyFlow result;
  if (!make_limit_header(chart, kFlowDaily, day_stem, branch, &result.header)) return kStatusInvalidArgument;
  result.day = day;
  *out = result;
  return kStatusOk;
}

int compute_hourly_flow(const NatalChart& chart, const DailyFlow& daily, std::uint8_t hour_branch,
                        std::uint8_t hour_stem, std::uint8_t rat_segment, HourlyFlow* out) {
  if (out == nullptr || !limits_chart_valid(chart)) return kStatusInvalidArgument;
  // Only the zi hour is split into segments, and it always names one.
  const bool zi = hour_branch == 0;
  // E.g. hour 0 with segment 0, or hour 1 with segment 1, is refused.
  if (daily.header.level != kFlowDaily || rat_segment > 3 || zi != (rat_segment != 0) || hour_stem > 9 ||
      hour_branch > 11 || daily.header.stem > 9 || daily.header.branch > 11) {
    return kStatusInvalidArgument;
  }
  // The zi hour (branch 0) sits in the day's palace itself, so no - 1 here: a day at 8 with hour
  // 11 gives 19 mod 12 = 7.
  const std::uint8_t branch = branch_mod(daily.header.branch + hour_branch);
  HourlyFlow result;
  if (!make_limit_header(chart, kFlowHourly, hour_stem, branch, &result.header)) return kStatusInvalidArgument;
  result.hour_branch = hour_branch;
  result.rat_segment = rat_segment;
  *out = result;
  return kStatusOk;
}

int compute_hourly_flow_from_pillar(const NatalChart& chart, const DailyFlow& daily, const Pillar& hour,
                                    std::uint8_t rat_segment, HourlyFlow* out) {
  // pillar_valid runs first. The rat segment passes through unchanged, so a zi pillar still needs
  // a nonzero one.
  if (!pillar_valid(hour)) return kStatusInvalidArgument;
  return compute_hourly_flow(chart, daily, hour.branch, hour.stem, rat_segment, out);
}

int compute_hourly_flow_from_day_stem(const NatalChart& chart, const DailyFlow& daily,
                                      std::uint8_t hour_branch, HourlyFlow* out) {
  // Checked before five_rat_stem reads it; the zi hour then always gets segment 1, one whole
  // segment.
  if (hour_branch > 11) return kStatusInvalidArgument;
  const std::uint8_t stem = five_rat_stem(daily.header.stem, hour_branch);
  return compute_hourly_flow(chart, daily, hour_branch, stem, hour_branch == 0 ? 1 : 0, out);
}

}  // namespace quaven::ziwei
