// Chart engine timings on a catalog of real size: a natal chart from its
// facts, and a full five-level flow with its limits. Each entry point
// validates the tables it is handed, and that cost is part of every figure.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include "bench/flow_targets.h"
#include "bench/synthetic_catalog.h"
#include "ziwei_astrology/engine/anchors.h"
#include "ziwei_astrology/engine/flow_layer.h"
#include "ziwei_astrology/engine/flow_limits.h"
#include "ziwei_astrology/engine/natal_chart.h"

namespace quaven::ziwei::bench {
namespace {

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::abort();
  }
}

const SyntheticCatalog& catalog() {
  static const SyntheticCatalog c = make_synthetic_catalog();
  return c;
}

NatalChart natal_chart() {
  const ChartFacts facts = synthetic_birth();
  const ChartOptions options = default_chart_options();
  ZiweiAnchors anchors{};
  std::uint8_t body = 0;
  NatalChart chart;
  require(compute_anchors(facts, options, &anchors, &body) == 0, "anchors");
  require(create_natal_chart(facts, anchors, body, options, catalog().tables, &chart) == 0, "natal chart");
  return chart;
}

int append_all(LayeredChart* chart, const Limits& limits, const ZiweiCompiledTables& tables) {
  const LimitHeader* headers[] = {&limits.decade.header, &limits.yearly.header, &limits.monthly.header,
                                  &limits.daily.header, &limits.hourly.header};
  for (const LimitHeader* header : headers) {
    if (const int status = append_flow_layer(chart, header, tables); status != 0) return status;
  }
  return 0;
}

void BM_NatalChart(benchmark::State& state) {
  const ZiweiCompiledTables& tables = catalog().tables;
  const ChartFacts facts = synthetic_birth();
  const ChartOptions options = default_chart_options();
  NatalChart chart;
  for (auto _ : state) {
    ZiweiAnchors anchors{};
    std::uint8_t body = 0;
    int status = compute_anchors(facts, options, &anchors, &body);
    if (status == 0) status = create_natal_chart(facts, anchors, body, options, tables, &chart);
    if (status != 0) state.SkipWithError("natal chart failed");
    benchmark::DoNotOptimize(chart);
  }
}
BENCHMARK(BM_NatalChart);

// Limits and five layers on one chart, whose layers are dropped each round.
void BM_FiveLevelFlow(benchmark::State& state) {
  const ZiweiCompiledTables& tables = catalog().tables;
  const ChartFacts target = synthetic_target();
  LayeredChart chart;
  chart.natal = natal_chart();
  for (auto _ : state) {
    Limits limits;
    truncate_flow_layers(&chart, 0);
    int status = compute_limits(chart.natal, target, &limits);
    if (status == 0) status = append_all(&chart, limits, tables);
    if (status != 0) state.SkipWithError("flow failed");
    benchmark::DoNotOptimize(chart.layers.data());
  }
}
BENCHMARK(BM_FiveLevelFlow);

// The same on a fresh working copy of the natal chart, as flow requests once
// built it; kept to compare with builds from before they stopped copying.
void BM_FiveLevelFlowOnWorkingCopy(benchmark::State& state) {
  const ZiweiCompiledTables& tables = catalog().tables;
  const ChartFacts target = synthetic_target();
  const NatalChart natal = natal_chart();
  for (auto _ : state) {
    Limits limits;
    LayeredChart working;
    working.natal = natal;
    int status = compute_limits(working.natal, target, &limits);
    if (status == 0) status = append_all(&working, limits, tables);
    if (status != 0) state.SkipWithError("flow failed");
    benchmark::DoNotOptimize(working.layers.data());
  }
}
BENCHMARK(BM_FiveLevelFlowOnWorkingCopy);

// What each entry point pays up front.
void BM_ValidateTables(benchmark::State& state) {
  const ZiweiCompiledTables& tables = catalog().tables;
  for (auto _ : state) {
    bool ok = validate_compiled_tables(tables, tables.star_count);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_ValidateTables);

}  // namespace
}  // namespace quaven::ziwei::bench
