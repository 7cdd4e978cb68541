/*
 * Edits a cast chart by rebuilding it from its root: the accumulated overrides are applied to the
 * root's input, and the core is rebuilt with the root's gender and chart mode. The root's palace
 * frame, stems and masters are then put back before the transform masks are recomputed. Shifting
 * only turns the palace anchors, and reset copies the root back. Every entry point writes *out
 * only once the whole result is built, and turns a thrown exception into a status.
 */
#include "ziwei_astrology/engine/casting_chart.h"

#include <utility>

#include "ziwei_astrology/engine/edit_helpers.h"

namespace quaven::ziwei {
namespace {

// The given chart with the new overrides and bureau wish merged in; its
// core is still the given chart's.
CastingChart start_from_chart(const CastingChart& chart, const ZiweiOverrides& overrides) {
  CastingChart result = chart;
  // Every edit points at the same shared root, so a chain never nests roots; the tests expect a
  // modify of a root to carry a root whose own root is null.
  result.root = detail::shared_root(chart);
  detail::merge_input_overrides(overrides, &result.overrides);
  // -1 keeps the flag from the given chart, so it sticks along a chain; 0 clears it, and any other
  // value that passes validation sets it.
  if (overrides.update_bureau != -1) result.update_bureau = overrides.update_bureau != 0;
  return result;
}

// The frame stays the root's, turned by the accumulated shift, and so do
// the masters; only the bureau, ziwei and tianfu follow the edited input.
void keep_root_frame(const CastingChart& root, CastingChart* result) {
  const CastingAnchors& root_frame = root.core.anchors;
  CastingAnchors& frame = result->core.anchors;
  frame[casting_anchor::kBody] = root_frame[casting_anchor::kBody];
  for (int i = 0; i < 12; ++i) frame[casting_anchor::kStems + i] = root_frame[casting_anchor::kStems + i];
  // The root's palaces are turned by the chart's accumulated shift; for example, the root life
  // palace si (5) with shift 3 becomes 8.
  detail::keep_root_palaces(&root_frame[casting_anchor::kPalaces], result->life_palace_shift,
                            &frame[casting_anchor::kPalaces]);
  result->core.life_master = root.core.life_master;
  result->core.body_master = root.core.body_master;
}

int modify_from_root(const CastingChart& chart, const ZiweiOverrides& overrides, detail::TableSource table_source,
                     CastingChart* out) {
  if (out == nullptr || !overrides_valid(overrides)) return kStatusInvalidArgument;
  // The chart, the given tables and the root must all carry one fingerprint, so other tables or a
  // stale root are refused before any build.
  const CastingChart& root = detail::root_of(chart);
  // An empty handle has no fingerprint to compare with and is refused here.
  const ZiweiCompiledTables* given = table_source.given();
  if (given == nullptr || chart.core.fingerprint != given->fingerprint ||
      root.core.fingerprint != chart.core.fingerprint)
    return kStatusInvalidArgument;

  CastingChart result = start_from_chart(chart, overrides);
  const ChartInput input = detail::overridden_input(result.overrides, root.core.input);
  // Null lets the build recompute the bureau from the edited input; otherwise the root's bureau is
  // forced, even when the year or hour changed.
  const std::uint8_t* bureau = result.update_bureau ? nullptr : &root.core.anchors[casting_anchor::kBureau];
  // The build checks the tables; the placement inputs anchor.life and
  // anchor.body read the root's frame.
  if (const int status = detail::build_casting_core(input, root.core.gender, root.chart_mode, table_source,
                                                    &result.core, bureau, &root.core.anchors);
      status != kStatusOk)
    return status;

  // This runs after the build, which wrote the edited input's frame, and before the masks, which
  // read the stems restored here, so palace stems stay the root's even under a year override.
  keep_root_frame(root, &result);
  if (const int status = compute_transform_masks(result.core.palace_sets,
                                                 &result.core.anchors[casting_anchor::kStems],
                                                 result.core.year_sihua, *given, &result.core.masks);
      status != kStatusOk)
    return status;

  *out = std::move(result);
  return kStatusOk;
}

int modify_guarded(const CastingChart& chart, const ZiweiOverrides& overrides, detail::TableSource tables,
                   CastingChart* out) {
  try {
    return modify_from_root(chart, overrides, tables, out);
  } catch (...) {
    return status_from_exception();
  }
}

int turn_frame(const CastingChart& chart, std::int32_t by, CastingChart* out) {
  // A fingerprint of 0 marks a chart that was never built, such as a default CastingChart.
  if (out == nullptr || chart.core.fingerprint == 0) return kStatusInvalidArgument;
  CastingChart result = chart;
  result.root = detail::shared_root(chart);
  // turn_palaces turns the palace anchors and returns the new total shift in 0..11; from shift 0,
  // -1 gives 11 and 13 gives 1, and stars, masks and overrides are left as they were.
  result.life_palace_shift =
      detail::turn_palaces(by, chart.life_palace_shift, &result.core.anchors[casting_anchor::kPalaces]);
  *out = std::move(result);
  return kStatusOk;
}

}  // namespace

int modify_casting_chart(const CastingChart& chart, const ZiweiOverrides& overrides,
                         const ZiweiCompiledTables& tables, CastingChart* out) {
  return modify_guarded(chart, overrides, detail::TableSource::unchecked(tables), out);
}

int modify_casting_chart(const CastingChart& chart, const ZiweiOverrides& overrides, const ValidatedTables& tables,
                         CastingChart* out) {
  return modify_guarded(chart, overrides, detail::TableSource::of(tables), out);
}

int shift_casting_life_palace(const CastingChart& chart, std::int32_t shift, CastingChart* out) {
  try {
    return turn_frame(chart, shift, out);
  } catch (...) {
    return status_from_exception();
  }
}

int reset_casting_chart(const CastingChart& chart, CastingChart* out) {
  if (out == nullptr) return kStatusInvalidArgument;
  try {
    // This copies the root itself, so the result has a null root, no overrides and no shift; a
    // root chart comes back as a copy of itself.
    CastingChart result = detail::root_of(chart);
    *out = std::move(result);
    return kStatusOk;
  } catch (...) {
    return status_from_exception();
  }
}

}  // namespace quaven::ziwei
