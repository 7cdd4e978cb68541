// The limits of a flow for one target, computed as the flow methods of the
// module compute them; shared by the synthetic and the profile benchmarks.
#pragma once

#include "ziwei_astrology/engine/chart_facts.h"
#include "ziwei_astrology/engine/flow_limits.h"
#include "ziwei_astrology/engine/natal_chart.h"

namespace quaven::ziwei::bench {

struct Limits {
  DecadeFlow decade;
  SmallLimit small;
  YearlyFlow yearly;
  MonthlyFlow monthly;
  DailyFlow daily;
  HourlyFlow hourly;
};

// Decade, small limit, yearly, monthly (by sequence), daily and hourly, in
// that order; the first failing status.
int compute_limits(const NatalChart& natal, const ChartFacts& target, Limits* out);

}  // namespace quaven::ziwei::bench
