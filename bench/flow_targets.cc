/*
 * Computes every limit of one flow target in a fixed order: decade, small limit and yearly read
 * only the natal chart, daily reads the monthly result and hourly the daily one. It stops at the
 * first nonzero status and returns it, and the limits after that call are left as they were.
 */
#include "bench/flow_targets.h"

#include <cstdint>

namespace quaven::ziwei::bench {

int compute_limits(const NatalChart& natal, const ChartFacts& target, Limits* out) {
  const ChartFacts& birth = natal.facts;
  const std::int32_t birth_year = birth.effective_lunar_year;
  const std::int32_t target_year = target.effective_lunar_year;
  int status = compute_decade_flow(natal, birth_year, target_year, 0, &out->decade);
  if (status == 0) {
    // The third argument counts years inclusively, so the synthetic birth in 1990 with a target in
    // 2031 gives 2031 - 1990 + 1 = 42.
    status = compute_small_limit(natal, birth.solar_pillars[0].branch, target_year - birth_year + 1, &out->small);
  }
  if (status == 0) status = compute_yearly_flow(natal, target_year, &out->yearly);
  if (status == 0) {
    status = compute_monthly_flow_by_sequence(natal, target_year, target.lunar.lunar_month, target.lunar.lunar_month,
                                              false, birth.effective_lunar_month, birth.solar_pillars[3].branch,
                                              &out->monthly);
  }
  if (status == 0) {
    status = compute_daily_flow(natal, out->monthly, target.lunar.lunar_day, target.solar_pillars[2].stem,
                                &out->daily);
  }
  if (status == 0) {
    // Segment is 1 only when the target hour branch is 0, as for the synthetic target's jia zi
    // hour, and 0 for every other branch.
    const std::uint8_t segment = target.solar_pillars[3].branch == 0 ? 1 : 0;
    status = compute_hourly_flow_from_pillar(natal, out->daily, target.solar_pillars[3], segment, &out->hourly);
  }
  return status;
}

}  // namespace quaven::ziwei::bench
