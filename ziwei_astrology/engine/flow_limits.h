// Flow limits: the palaces that govern a target decade, year, month, day and
// hour of a natal chart, each with a coordinate pillar, plus the small limit
// of the year. Pure arithmetic on the chart's anchors and palace stems; no
// allocation, no exceptions. Every refusal is -1 with the output untouched.
#pragma once

#include <array>
#include <cstdint>

#include "ziwei_astrology/engine/chart_facts.h"
#include "ziwei_astrology/engine/natal_chart.h"

namespace quaven::ziwei {

// 0 decade, 1 yearly, 2 monthly, 3 daily, 4 hourly. A plain byte so that
// callers can pass (and the engine refuse) values above 4.
using ZiweiFlowLevel = std::uint8_t;
constexpr ZiweiFlowLevel kFlowDecade = 0;
constexpr ZiweiFlowLevel kFlowYearly = 1;
constexpr ZiweiFlowLevel kFlowMonthly = 2;
constexpr ZiweiFlowLevel kFlowDaily = 3;
constexpr ZiweiFlowLevel kFlowHourly = 4;
constexpr std::uint8_t kFlowLevelCount = 5;

// First member of every limit record that becomes a flow layer. stem and
// branch are the layer's coordinate pillar (parity not required to agree);
// palace_index is the natal palace at that branch.
struct LimitHeader {
  ZiweiFlowLevel level = 0;
  std::uint8_t stem = 0;
  std::uint8_t branch = 0;
  std::uint8_t palace_index = 0;
};

// A decade (decade_index 1, 2, ...) or the childhood limit (decade_index 0,
// is_childhood 1). Ages are virtual ages: the birth year is age 1.
struct DecadeFlow {
  LimitHeader header;
  std::uint16_t decade_index = 0;
  std::int32_t start_age = 0;
  std::int32_t end_age = 0;
  std::int32_t start_year = 0;
  std::int32_t end_year = 0;
  std::uint8_t is_childhood = 0;
};

// Reported only; never becomes a layer.
struct SmallLimit {
  std::uint8_t stem = 0;
  std::uint8_t branch = 0;
  std::uint8_t palace_index = 0;
  std::int32_t virtual_age = 0;
};

struct YearlyFlow {
  LimitHeader header;
  std::int32_t year = 0;
};

struct MonthlyFlow {
  LimitHeader header;
  std::int32_t lunar_year = 0;          // the target's lunar year as passed in
  std::uint8_t month = 0;               // the target's month as passed in
  std::uint8_t sequence = 0;            // position of the month in its year
  std::int32_t target_year = 0;         // year whose pillar drives the month
  std::uint8_t effective_month = 0;
  std::uint8_t is_leap = 0;
  std::uint8_t building_branch = 0;     // branch the month is built on
  std::uint8_t palace_month_index = 0;  // count 1.. that places the month
  std::uint8_t dou_jun_branch = 0;      // branch of the year's first month palace
};

struct DailyFlow {
  LimitHeader header;
  std::uint8_t day = 0;
};

// rat_segment: 0 outside the zi hour; 1 the whole zi hour, 2 and 3 its parts
// after and before midnight.
struct HourlyFlow {
  LimitHeader header;
  std::uint8_t hour_branch = 0;
  std::uint8_t rat_segment = 0;
};

// Palace index of the childhood limit, by virtual age - 1. The sixth entry is
// never reached: the first decade starts by age 6 at the latest.
constexpr std::array<std::int32_t, 6> kChildhoodPalaceIndex = {0, 4, 5, 2, 10, 8};

// Branch of the small limit at age 1, by birth-year branch mod 4: xu for zi,
// chen, shen; wei for chou, si, you; chen for yin, wu, xu; chou for mao, wei,
// hai.
constexpr std::array<std::uint8_t, 4> kSmallLimitStart = {10, 7, 4, 1};

// Header {level, stem, branch, palace index of branch}; false for a stem
// above 9, a branch above 11, a branch in no palace of the chart, or a null
// out.
bool make_limit_header(const NatalChart& chart, ZiweiFlowLevel level, std::uint8_t stem,
                       std::uint8_t branch, LimitHeader* out);

// The childhood limit before the first decade, the decade containing
// target_year from then on.
int compute_decade_flow(const NatalChart& chart, std::int32_t birth_year, std::int32_t target_year,
                        std::uint8_t childhood_strategy, DecadeFlow* out);

int compute_decade(const NatalChart& chart, std::int32_t birth_year, std::uint16_t decade_index,
                   DecadeFlow* out);

// childhood_strategy 0 follows the childhood table, 1 counts one palace a
// year in the decade direction.
int compute_childhood_limit(const NatalChart& chart, std::int32_t birth_year, std::int32_t target_year,
                            std::uint8_t childhood_strategy, DecadeFlow* out);

int compute_small_limit(const NatalChart& chart, std::uint8_t birth_year_branch, std::int32_t virtual_age,
                        SmallLimit* out);

int compute_yearly_flow(const NatalChart& chart, std::int32_t year, YearlyFlow* out);

// month_index counts months from yin (0) for the month stem; palace_month_index
// counts palaces from the dou jun branch (1 is the dou jun palace itself).
int compute_monthly_flow(const NatalChart& chart, std::int32_t lunar_year, std::int32_t target_year,
                         std::uint8_t month, std::uint8_t effective_month, std::uint8_t sequence, bool is_leap,
                         std::uint32_t month_index, std::uint8_t building_branch,
                         std::uint8_t palace_month_index, std::uint8_t birth_month,
                         std::uint8_t birth_hour_branch, MonthlyFlow* out);

int compute_monthly_flow_by_sequence(const NatalChart& chart, std::int32_t year, std::uint8_t month,
                                     std::uint8_t sequence, bool is_leap, std::uint8_t birth_month,
                                     std::uint8_t birth_hour_branch, MonthlyFlow* out);

// flow_month_palace_strategy 1 places the month by its effective month, 0 by
// its sequence.
int compute_monthly_flow_by_building_branch(const NatalChart& chart, std::int32_t lunar_year,
                                            std::int32_t target_year, std::uint8_t month,
                                            std::uint8_t effective_month, std::uint8_t sequence, bool is_leap,
                                            std::uint8_t building_branch,
                                            std::uint8_t flow_month_palace_strategy, std::uint8_t birth_month,
                                            std::uint8_t birth_hour_branch, MonthlyFlow* out);

int compute_daily_flow(const NatalChart& chart, const MonthlyFlow& monthly, std::uint8_t day,
                       std::uint8_t day_stem, DailyFlow* out);

int compute_hourly_flow(const NatalChart& chart, const DailyFlow& daily, std::uint8_t hour_branch,
                        std::uint8_t hour_stem, std::uint8_t rat_segment, HourlyFlow* out);

int compute_hourly_flow_from_pillar(const NatalChart& chart, const DailyFlow& daily, const Pillar& hour,
                                    std::uint8_t rat_segment, HourlyFlow* out);

// Hour stem by the five-rat rule from the daily stem; the zi hour counts as
// one whole segment.
int compute_hourly_flow_from_day_stem(const NatalChart& chart, const DailyFlow& daily,
                                      std::uint8_t hour_branch, HourlyFlow* out);

}  // namespace quaven::ziwei
