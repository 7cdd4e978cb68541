// The Python class NativeZiweiChart: a natal chart with the context it was
// computed against, and its flow layers. A context copy shares the tables,
// so every chart of a context reads the same ones and a chart costs little
// more than its own records. Made by NativeZiweiContext.create_chart and by
// the edits, which return new charts.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

#include "ziwei_astrology/bindings/catalog_context.h"
#include "ziwei_astrology/engine/chart_facts.h"
#include "ziwei_astrology/engine/flow_layer.h"
#include "ziwei_astrology/engine/natal_chart.h"
#include "ziwei_astrology/rules/catalog.h"

namespace quaven::ziwei {

struct NativeZiweiChart {
  NativeZiweiChart(ZiweiContext context_in, NatalChart natal, std::uint8_t leap_month_strategy_in,
                   ChartOptions options_in, std::int32_t update_bureau_in)
      : context(std::move(context_in)),
        leap_month_strategy(leap_month_strategy_in),
        options(options_in),
        update_bureau(update_bureau_in),
        chart{std::move(natal), {}} {}

  ZiweiContext context;
  std::uint8_t leap_month_strategy;  // reused by set_flow for the target facts
  ChartOptions options;              // reused by modify
  std::int32_t update_bureau;        // -1, or the last explicit update_bureau given to modify
  // The flow layers are the only part that changes. Making any Python
  // object can run a finalizer that calls set_flow or truncate_flow, so a
  // method copies what it reads of a layer before it makes one.
  LayeredChart chart;
};

using NatalChartClass = pybind11::class_<NativeZiweiChart>;

// NativeZiweiContext.create_chart.
void bind_create_chart(ContextClass& cls);
// modify, shift_life_palace and reset.
void bind_natal_edits(NatalChartClass& cls);
// The read-only queries of the natal chart.
void bind_natal_queries(NatalChartClass& cls);
// set_flow, truncate_flow and the flow layer accessors.
void bind_flow_methods(NatalChartClass& cls);

}  // namespace quaven::ziwei
