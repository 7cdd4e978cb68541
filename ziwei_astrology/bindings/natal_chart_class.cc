/*
 * Binds chart creation and the natal edits to Python. create_chart reads the facts dict while
 * holding the interpreter lock, then releases the lock to compute the anchors and the chart from
 * local records. It raises on a nonzero status, naming the stage that failed. modify,
 * shift_life_palace and reset each build a new NatalChart from the stored one and return a new
 * NativeZiweiChart with the same context, leaving the original unchanged. update_bureau is -1 on a
 * created or reset chart, and the edits carry it forward.
 */
#include "ziwei_astrology/bindings/natal_chart_class.h"

#include <cstdint>

#include "ziwei_astrology/bindings/chart_results.h"
#include "ziwei_astrology/bindings/facts_reader.h"
#include "ziwei_astrology/bindings/status_raiser.h"
#include "ziwei_astrology/engine/anchors.h"
#include "ziwei_astrology/engine/natal_edits.h"

namespace py = pybind11;

namespace quaven::ziwei {
namespace {

// An option as the byte the engine checks. A value beyond a byte becomes
// 255, which no option accepts, so it is refused as any other bad value is
// instead of standing for its low eight bits.
std::uint8_t option_byte(std::int32_t value) {
  // Examples: 3 gives 3, 300 gives 255, and -1 gives 255.
  return value >= 0 && value <= 255 ? static_cast<std::uint8_t>(value) : std::uint8_t{255};
}

NativeZiweiChart create_chart(const NativeZiweiContext& self, const py::dict& facts,
                              const SplitJulianDate& instant_utc, const CalendarDateTime& virtual_time,
                              std::int32_t gender, std::int32_t /*rat_hour_mode*/, std::int32_t leap_month_strategy,
                              std::int32_t chart_mode, std::int32_t wu_hu_dun_boundary, std::int32_t sihua_boundary,
                              std::int32_t body_master_boundary) {
  ChartOptions options;
  options.wu_hu_dun_boundary = option_byte(wu_hu_dun_boundary);
  options.sihua_boundary = option_byte(sihua_boundary);
  options.body_master_boundary = option_byte(body_master_boundary);
  options.chart_mode = option_byte(chart_mode);
  // Kept apart from ChartOptions because it feeds read_facts and is also stored in the returned
  // chart.
  const std::uint8_t leap = option_byte(leap_month_strategy);

  // Reads the Python dict, so it must run before the lock is released below.
  const ChartFacts birth = read_facts(facts, instant_utc, virtual_time, option_byte(gender), leap);

  NatalChart natal;
  int status = 0;
  // Starts as the anchors stage and moves to create_chart only once the anchors succeed, so the
  // raised error names the step that failed.
  const char* label = "ZiweiContext.compute_anchors";
  {
    // Pure engine work on local records and the context's immutable tables.
    py::gil_scoped_release unlocked;
    ZiweiAnchors anchors{};
    std::uint8_t body_branch = 0;
    // Its status gates the chart build: create_natal_chart runs only when this returns 0.
    status = compute_anchors(birth, options, &anchors, &body_branch);
    if (status == 0) {
      label = "ZiweiContext.create_chart";
      // The handle form: the context's tables were validated when it was
      // built, so no call checks them again.
      status = create_natal_chart(birth, anchors, body_branch, options, self.context.validated_tables(), &natal);
    }
  }
  // Runs after the block closes, so the lock is held again when an error is raised.
  raise_for_status(status, label);
  // -1 marks a chart with no explicit update_bureau given to modify yet.
  return NativeZiweiChart(self.context, std::move(natal), leap, options, -1);
}

NativeZiweiChart modify(const NativeZiweiChart& self, const py::dict& overrides) {
  const ZiweiOverrides wanted = read_overrides(overrides);
  NatalChart natal;
  raise_for_status(
      modify_natal_chart(self.chart.natal, wanted, self.options, self.context.validated_tables(), &natal),
      "ZiweiChart.modify");
  // An override of -1 keeps the chart's value: a previous 4 with no override stays 4, while an
  // override of 2 gives 2.
  const std::int32_t update_bureau = wanted.update_bureau != -1 ? wanted.update_bureau : self.update_bureau;
  return NativeZiweiChart(self.context, std::move(natal), self.leap_month_strategy, self.options, update_bureau);
}

NativeZiweiChart shift_life_palace(const NativeZiweiChart& self, std::int32_t shift) {
  NatalChart natal;
  // A shift keeps the chart's options and update_bureau; only the natal records change.
  raise_for_status(shift_natal_life_palace(self.chart.natal, shift, &natal), "ZiweiChart.shift_life_palace");
  return NativeZiweiChart(self.context, std::move(natal), self.leap_month_strategy, self.options,
                          self.update_bureau);
}

NativeZiweiChart reset(const NativeZiweiChart& self) {
  NatalChart natal;
  raise_for_status(reset_natal_chart(self.chart.natal, &natal), "ZiweiChart.reset");
  // Reset drops the remembered update_bureau along with the edits.
  return NativeZiweiChart(self.context, std::move(natal), self.leap_month_strategy, self.options, -1);
}

}  // namespace

void bind_create_chart(ContextClass& cls) {
  // Python defaults: leap_month_strategy 2, chart_mode 0, each boundary 1, rat_hour_mode 0.
  cls.def("create_chart", &create_chart, py::arg("facts"), py::arg("instant_utc"), py::arg("virtual_time"),
          py::arg("gender"), py::arg("rat_hour_mode") = 0, py::arg("leap_month_strategy") = 2,
          py::arg("chart_mode") = 0, py::arg("wu_hu_dun_boundary") = 1, py::arg("sihua_boundary") = 1,
          py::arg("body_master_boundary") = 1);
}

void bind_natal_edits(NatalChartClass& cls) {
  cls.def("modify", &modify).def("shift_life_palace", &shift_life_palace).def("reset", &reset);
}

}  // namespace quaven::ziwei
