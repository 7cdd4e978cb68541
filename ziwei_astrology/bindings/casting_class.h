// NativeZiweiContext.casting and the Python class NativeCastingChart: a
// casting chart with the context it was cast in, whose tables it shares.
// Every edit returns a new chart.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <utility>

#include "ziwei_astrology/bindings/catalog_context.h"
#include "ziwei_astrology/engine/casting_chart.h"
#include "ziwei_astrology/rules/catalog.h"

namespace quaven::ziwei {

struct NativeCastingChart {
  NativeCastingChart(ZiweiContext context_in, CastingChart chart_in, std::int32_t update_bureau_request_in)
      : context(std::move(context_in)),
        chart(std::move(chart_in)),
        update_bureau_request(update_bureau_request_in) {}

  ZiweiContext context;
  CastingChart chart;
  // The last update_bureau other than -1 that modify received along this
  // chain of charts; -1 when none did.
  std::int32_t update_bureau_request;
};

using CastingChartClass = pybind11::class_<NativeCastingChart>;

// NativeZiweiContext.casting.
void bind_casting_call(ContextClass& cls);
void bind_casting_chart(CastingChartClass& cls);

}  // namespace quaven::ziwei
