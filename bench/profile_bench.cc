// Chart engine timings on the default profile, loaded through the rules
// library as a context loads it: a natal chart, a five-level flow and a
// casting chart over a fixed set of births, and one table validation. The
// chart operations go through the handle forms, as the module calls them;
// the named forms, which validate the tables each call, are timed beside
// them. Every benchmark reports the heap allocations of one call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/flow_targets.h"
#include "ziwei_astrology/engine/anchors.h"
#include "ziwei_astrology/engine/casting.h"
#include "ziwei_astrology/engine/casting_chart.h"
#include "ziwei_astrology/engine/flow_layer.h"
#include "ziwei_astrology/engine/flow_limits.h"
#include "ziwei_astrology/engine/natal_chart.h"
#include "ziwei_astrology/rules/catalog.h"

namespace quaven::ziwei::bench {
namespace {

constexpr std::size_t kBirthCount = 300;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::abort();
  }
}

// The default context; its handle is the one the module's calls use.
const ZiweiContext& default_context() {
  static const ZiweiContext context = [] {
    ZiweiContext made = ZiweiDataCatalog(STELKOR_DEFAULT_PROFILE).create_context();
    require(static_cast<bool>(made.validated_tables()), "default tables");
    return made;
  }();
  return context;
}

// The facts of a moment in the calendar's own terms: pillars from the year,
// the lunar month, a running day number and the hour branch.
ChartFacts moment(std::int32_t year, std::uint8_t month, std::uint8_t day, std::uint32_t day_number,
                  std::uint8_t hour_branch, std::uint8_t gender, std::uint16_t solar_day) {
  ChartFacts f;
  f.gender = gender;
  f.lunar.lunar_year = year;
  f.lunar.lunar_month = month;
  f.lunar.lunar_day = day;
  const Pillar y = year_pillar(year);
  const auto month_branch = static_cast<std::uint8_t>((month + 1) % 12);  // month 1 is yin
  const Pillar m{five_tiger_stem(y.stem, month_branch), month_branch};
  const Pillar d{static_cast<std::uint8_t>(day_number % 10), static_cast<std::uint8_t>(day_number % 12)};
  const Pillar h{five_rat_stem(d.stem, hour_branch), hour_branch};
  f.solar_pillars = {y, m, d, h};
  f.lunar_pillars = f.solar_pillars;
  f.effective_lunar_year = year;
  f.effective_lunar_month = month;
  f.solar_day_from_previous_jie = solar_day;
  return f;
}

// A birth and the target of a flow some decades later.
struct Birth {
  ChartFacts facts;
  ChartFacts target;
};

// The same births on every run: a fixed linear congruential sequence over
// the years 1900..2019, every month, day, hour and both genders.
const std::vector<Birth>& births() {
  static const std::vector<Birth> list = [] {
    std::vector<Birth> made;
    std::uint64_t state = 20240611;
    auto next = [&state](std::uint32_t bound) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<std::uint32_t>((state >> 33) % bound);
    };
    for (std::size_t i = 0; i < kBirthCount; ++i) {
      const std::int32_t year = 1900 + static_cast<std::int32_t>(next(120));
      const auto gender = static_cast<std::uint8_t>(next(2));
      Birth b;
      b.facts = moment(year, static_cast<std::uint8_t>(1 + next(12)), static_cast<std::uint8_t>(1 + next(30)),
                       next(60), static_cast<std::uint8_t>(next(12)), gender,
                       static_cast<std::uint16_t>(1 + next(30)));
      b.target = moment(year + 1 + static_cast<std::int32_t>(next(70)), static_cast<std::uint8_t>(1 + next(12)),
                        static_cast<std::uint8_t>(1 + next(30)), next(60), static_cast<std::uint8_t>(next(12)),
                        gender, static_cast<std::uint16_t>(1 + next(30)));
      made.push_back(b);
    }
    return made;
  }();
  return list;
}

// Through the handle (ValidatedTables) or by name (ZiweiCompiledTables).
template <typename Tables>
int natal_chart(const ChartFacts& facts, const Tables& tables, NatalChart* out) {
  const ChartOptions options = default_chart_options();
  ZiweiAnchors anchors{};
  std::uint8_t body = 0;
  const int status = compute_anchors(facts, options, &anchors, &body);
  return status != 0 ? status : create_natal_chart(facts, anchors, body, options, tables, out);
}

const std::vector<NatalChart>& natal_charts() {
  static const std::vector<NatalChart> charts = [] {
    std::vector<NatalChart> made(kBirthCount);
    const ValidatedTables& tables = default_context().validated_tables();
    for (std::size_t i = 0; i < kBirthCount; ++i)
      require(natal_chart(births()[i].facts, tables, &made[i]) == 0, "natal chart of a birth");
    return made;
  }();
  return charts;
}

// A new layer list for the natal chart, which stays as it is: what a flow
// request builds before it swaps the list in.
int five_levels(const NatalChart& natal, const Limits& limits, const ValidatedTables& tables,
                std::vector<FlowLayer>* layers) {
  const LimitHeader* headers[] = {&limits.decade.header, &limits.yearly.header, &limits.monthly.header,
                                  &limits.daily.header, &limits.hourly.header};
  for (const LimitHeader* header : headers) {
    if (const int status = append_flow_layer(natal, layers, header, tables); status != 0) return status;
  }
  return 0;
}

// The same through the named form, on a working copy of the chart.
int five_levels(const NatalChart& natal, const Limits& limits, const ZiweiCompiledTables& tables,
                std::vector<FlowLayer>* layers) {
  const LimitHeader* headers[] = {&limits.decade.header, &limits.yearly.header, &limits.monthly.header,
                                  &limits.daily.header, &limits.hourly.header};
  LayeredChart working;
  working.natal = natal;
  for (const LimitHeader* header : headers) {
    if (const int status = append_flow_layer(&working, header, tables); status != 0) return status;
  }
  *layers = std::move(working.layers);
  return 0;
}

// Heap allocations per iteration, counted from here to report().
class AllocationCount {
 public:
  AllocationCount() : start_(allocations_so_far()) {}
  void report(benchmark::State& state) const {
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(allocations_so_far() - start_), benchmark::Counter::kAvgIterations);
  }

 private:
  std::uint64_t start_;
};

template <typename Tables>
void natal_benchmark(benchmark::State& state, const Tables& tables) {
  const std::vector<Birth>& list = births();
  NatalChart chart;
  std::size_t i = 0;
  const AllocationCount count;
  for (auto _ : state) {
    if (natal_chart(list[i].facts, tables, &chart) != 0) state.SkipWithError("natal chart failed");
    benchmark::DoNotOptimize(chart);
    i = i + 1 == list.size() ? 0 : i + 1;
  }
  count.report(state);
}

template <typename Tables>
void flow_benchmark(benchmark::State& state, const Tables& tables) {
  const std::vector<Birth>& list = births();
  const std::vector<NatalChart>& charts = natal_charts();
  std::size_t i = 0;
  const AllocationCount count;
  for (auto _ : state) {
    Limits limits;
    std::vector<FlowLayer> layers;
    int status = compute_limits(charts[i], list[i].target, &limits);
    if (status == 0) status = five_levels(charts[i], limits, tables, &layers);
    if (status != 0) state.SkipWithError("flow failed");
    benchmark::DoNotOptimize(layers.data());
    i = i + 1 == list.size() ? 0 : i + 1;
  }
  count.report(state);
}

void BM_ProfileNatalChart(benchmark::State& state) { natal_benchmark(state, default_context().validated_tables()); }
void BM_ProfileNatalChartByName(benchmark::State& state) {
  natal_benchmark(state, default_context().compiled_tables());
}
void BM_ProfileFiveLevelFlow(benchmark::State& state) { flow_benchmark(state, default_context().validated_tables()); }
void BM_ProfileFiveLevelFlowByName(benchmark::State& state) {
  flow_benchmark(state, default_context().compiled_tables());
}

// Casting from a number, through the handle as the module calls it, and by
// name.
template <typename Tables>
void cast_numbers(benchmark::State& state, const Tables& tables) {
  CastingChart chart;
  std::uint32_t number = 0;
  const AllocationCount count;
  for (auto _ : state) {
    if (cast_from_number(number, static_cast<std::uint8_t>(number & 1), 0, tables, &chart) != 0)
      state.SkipWithError("casting failed");
    benchmark::DoNotOptimize(chart);
    number = (number + 8641) % 259200;
  }
  count.report(state);
}

void BM_ProfileCasting(benchmark::State& state) { cast_numbers(state, default_context().validated_tables()); }
void BM_ProfileCastingByName(benchmark::State& state) { cast_numbers(state, default_context().compiled_tables()); }

// What a context build pays once, and each named call.
void BM_ProfileValidateTables(benchmark::State& state) {
  const ZiweiCompiledTables& tables = default_context().compiled_tables();
  const AllocationCount count;
  for (auto _ : state) {
    bool ok = validate_compiled_tables(tables, tables.star_count);
    benchmark::DoNotOptimize(ok);
  }
  count.report(state);
}

// A context of the catalog's defaults: compilation, which validates, and
// the handle, which validates once more.
void BM_ProfileCreateContext(benchmark::State& state) {
  const ZiweiDataCatalog catalog(STELKOR_DEFAULT_PROFILE);
  const AllocationCount count;
  for (auto _ : state) {
    ZiweiContext context = catalog.create_context();
    benchmark::DoNotOptimize(context);
  }
  count.report(state);
}

double smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// With repetitions each reports its min and median as well.
#define PROFILE_BENCHMARK(name) BENCHMARK(name)->ComputeStatistics("min", smallest)

PROFILE_BENCHMARK(BM_ProfileNatalChart);
PROFILE_BENCHMARK(BM_ProfileNatalChartByName);
PROFILE_BENCHMARK(BM_ProfileFiveLevelFlow);
PROFILE_BENCHMARK(BM_ProfileFiveLevelFlowByName);
PROFILE_BENCHMARK(BM_ProfileCasting);
PROFILE_BENCHMARK(BM_ProfileCastingByName);
PROFILE_BENCHMARK(BM_ProfileValidateTables);
PROFILE_BENCHMARK(BM_ProfileCreateContext)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quaven::ziwei::bench
