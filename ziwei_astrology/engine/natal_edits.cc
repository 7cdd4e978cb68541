#include "ziwei_astrology/engine/natal_edits.h"

#include <memory>
#include <utility>

#include "ziwei_astrology/engine/anchors.h"
#include "ziwei_astrology/engine/chart_core.h"
#include "ziwei_astrology/engine/edit_helpers.h"

namespace quaven::ziwei {
namespace {

// What a modify reads of a chart (the root and the chart given) besides its
// fingerprint: a valid frame and the fields of its pillar input in range.
bool chart_editable(const NatalChart& chart, std::uint64_t fingerprint) {
  const ZiweiAnchors& a = chart.anchors;
  return chart.fingerprint == fingerprint && anchors_valid(a) && chart.body_branch <= 11 && chart.gender <= 1 &&
         a[anchor::kLunarPillars] <= 9 && a[anchor::kLunarPillars + 1] <= 11 &&
         chart.facts.effective_lunar_month >= 1 && chart.facts.effective_lunar_month <= 12 &&
         chart.facts.lunar.lunar_day >= 1 && chart.facts.lunar.lunar_day <= 30 && a[anchor::kLunarPillars + 7] <= 11;
}

// The root with the chain's overrides, bureau wish and shift, and the new
// overrides merged in; its stars are still the root's.
NatalChart start_from_root(const NatalChart& chart, const ZiweiOverrides& overrides) {
  NatalChart result = detail::root_of(chart);
  result.root = detail::shared_root(chart);
  result.overrides = chart.overrides;
  result.update_bureau = chart.update_bureau;
  result.life_palace_shift = chart.life_palace_shift;
  detail::merge_input_overrides(overrides, &result.overrides);
  if (overrides.update_bureau != -1) result.update_bureau = overrides.update_bureau != 0 ? 1 : 0;
  return result;
}

// Takes the stars, bureau, ziwei, tianfu and year transformations of the
// core; the frame stays the root's, turned by the accumulated shift.
void take_core(const NatalChart& root, ChartCore&& core, NatalChart* result) {
  result->anchors[anchor::kBureau] = core.anchors[casting_anchor::kBureau];
  result->anchors[anchor::kZiwei] = core.anchors[casting_anchor::kZiwei];
  result->anchors[anchor::kTianfu] = core.anchors[casting_anchor::kTianfu];
  result->palace_sets = std::move(core.palace_sets);
  result->omitted = std::move(core.omitted);
  result->year_transform_stem = core.year_transform_stem;
  result->year_sihua = core.year_sihua;
  detail::keep_root_palaces(&root.anchors[anchor::kPalaces], result->life_palace_shift,
                            &result->anchors[anchor::kPalaces]);
}

// Checks in the order every form makes them; the table check runs where the
// plain form always ran it.
int modify_from_root(const NatalChart& chart, const ZiweiOverrides& overrides, const ChartOptions& options,
                     detail::TableSource table_source, NatalChart* out) {
  if (out == nullptr || !overrides_valid(overrides)) return kStatusInvalidArgument;
  const NatalChart& root = detail::root_of(chart);
  // An empty handle has no fingerprint to compare with and is refused here.
  const ZiweiCompiledTables* given = table_source.given();
  if (given == nullptr || !chart_editable(root, given->fingerprint) || !chart_editable(chart, given->fingerprint))
    return kStatusInvalidArgument;
  const ZiweiCompiledTables* tables = table_source.usable();
  if (tables == nullptr || !chart_options_valid(options)) return kStatusInvalidArgument;

  NatalChart result = start_from_root(chart, overrides);
  const ChartInput input = effective_input(result);  // the root's input with the merged overrides
  const std::uint8_t* bureau = result.update_bureau == 0 ? &root.anchors[anchor::kBureau] : nullptr;
  ChartCore core;
  if (const int status = detail::build_chart_core(input, result.overrides, root.gender, options,
                                                  detail::TableSource::checked(*tables), &root, nullptr, bureau,
                                                  &core);
      status != kStatusOk)
    return status;
  take_core(root, std::move(core), &result);
  if (const int status = compute_transform_masks(result.palace_sets, result.palace_stems.data(),
                                                 result.year_sihua, *tables, &result.masks);
      status != kStatusOk)
    return status;

  *out = std::move(result);
  return kStatusOk;
}

int modify_guarded(const NatalChart& chart, const ZiweiOverrides& overrides, const ChartOptions& options,
                   detail::TableSource tables, NatalChart* out) {
  try {
    return modify_from_root(chart, overrides, options, tables, out);
  } catch (...) {
    return status_from_exception();
  }
}

int turn_frame(const NatalChart& chart, std::int32_t by, NatalChart* out) {
  if (out == nullptr || !anchors_valid(chart.anchors)) return kStatusInvalidArgument;
  NatalChart result = chart;
  result.root = detail::shared_root(chart);
  result.life_palace_shift = detail::turn_palaces(by, chart.life_palace_shift, &result.anchors[anchor::kPalaces]);
  *out = std::move(result);
  return kStatusOk;
}

}  // namespace

int modify_natal_chart(const NatalChart& chart, const ZiweiOverrides& overrides, const ChartOptions& options,
                       const ZiweiCompiledTables& tables, NatalChart* out) {
  return modify_guarded(chart, overrides, options, detail::TableSource::unchecked(tables), out);
}

int modify_natal_chart(const NatalChart& chart, const ZiweiOverrides& overrides, const ChartOptions& options,
                       const ValidatedTables& tables, NatalChart* out) {
  return modify_guarded(chart, overrides, options, detail::TableSource::of(tables), out);
}

int shift_natal_life_palace(const NatalChart& chart, std::int32_t shift, NatalChart* out) {
  try {
    return turn_frame(chart, shift, out);
  } catch (...) {
    return status_from_exception();
  }
}

int reset_natal_chart(const NatalChart& chart, NatalChart* out) {
  if (out == nullptr) return kStatusInvalidArgument;
  try {
    NatalChart result = detail::root_of(chart);
    *out = std::move(result);
    return kStatusOk;
  } catch (...) {
    return status_from_exception();
  }
}

}  // namespace quaven::ziwei
