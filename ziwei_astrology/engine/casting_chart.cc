#include "ziwei_astrology/engine/casting_chart.h"

#include <utility>

namespace quaven::ziwei {
namespace {

const CastingChart& root_of(const CastingChart& chart) { return chart.root ? *chart.root : chart; }

std::shared_ptr<const CastingChart> shared_root(const CastingChart& chart) {
  return chart.root ? chart.root : std::make_shared<const CastingChart>(chart);
}

void merge(std::int32_t given, std::int32_t* stored) {
  if (given != -1) *stored = given;
}

std::int32_t pick(std::int32_t override_value, std::int32_t root_value) {
  return override_value != -1 ? override_value : root_value;
}

int modify(const CastingChart& chart, const ZiweiOverrides& overrides, const ZiweiCompiledTables& tables,
           CastingChart* out) {
  if (out == nullptr || !overrides_valid(overrides)) return kStatusInvalidArgument;
  const CastingChart& root = root_of(chart);
  if (chart.core.fingerprint != tables.fingerprint || root.core.fingerprint != chart.core.fingerprint)
    return kStatusInvalidArgument;

  CastingChart result = chart;
  result.root = shared_root(chart);
  CastingOverrides& stored = result.overrides;
  merge(overrides.year_stem, &stored.year_stem);
  merge(overrides.year_branch, &stored.year_branch);
  merge(overrides.month, &stored.month);
  merge(overrides.day, &stored.day);
  merge(overrides.hour_branch, &stored.hour_branch);
  if (overrides.update_bureau != -1) result.update_bureau = overrides.update_bureau != 0;

  const ChartInput& root_input = root.core.input;
  const ChartInput input{pick(stored.year_stem, root_input.year_stem),
                         pick(stored.year_branch, root_input.year_branch), pick(stored.month, root_input.month),
                         pick(stored.day, root_input.day), pick(stored.hour_branch, root_input.hour_branch)};
  const ZiweiOverrides record{input.year_stem, input.year_branch, input.month, input.day, input.hour_branch, -1};
  ChartOptions options = default_casting_options();
  options.chart_mode = root.chart_mode;
  const CastingAnchors& root_frame = root.core.anchors;
  const std::uint8_t* bureau = result.update_bureau ? nullptr : &root_frame[casting_anchor::kBureau];
  if (const int status = build_chart_core(input, record, root.core.gender, options, tables, nullptr, &root_frame,
                                          bureau, &result.core);
      status != kStatusOk)
    return status;

  // The frame stays the root's, turned by the accumulated shift; only the
  // bureau, ziwei and tianfu follow the edited input.
  CastingAnchors& frame = result.core.anchors;
  frame[casting_anchor::kBody] = root_frame[casting_anchor::kBody];
  for (int i = 0; i < 12; ++i) {
    frame[casting_anchor::kStems + i] = root_frame[casting_anchor::kStems + i];
    frame[casting_anchor::kPalaces + i] =
        static_cast<std::uint8_t>((root_frame[casting_anchor::kPalaces + i] + result.life_palace_shift) % 12);
  }
  result.core.life_master = root.core.life_master;
  result.core.body_master = root.core.body_master;
  if (const int status = compute_transform_masks(result.core.palace_sets, &frame[casting_anchor::kStems],
                                                 result.core.year_sihua, tables, &result.core.masks);
      status != kStatusOk)
    return status;

  *out = std::move(result);
  return kStatusOk;
}

int shift(const CastingChart& chart, std::int32_t shift, CastingChart* out) {
  if (out == nullptr || chart.core.fingerprint == 0) return kStatusInvalidArgument;
  CastingChart result = chart;
  result.root = shared_root(chart);
  const int r = shift % 12;  // keeps the sign: -11..11
  result.life_palace_shift = static_cast<std::uint8_t>((chart.life_palace_shift + r + 12) % 12);
  for (int i = 0; i < 12; ++i) {
    std::uint8_t& b = result.core.anchors[casting_anchor::kPalaces + i];
    b = static_cast<std::uint8_t>((b + r + 12) % 12);
  }
  *out = std::move(result);
  return kStatusOk;
}

}  // namespace

int modify_casting_chart(const CastingChart& chart, const ZiweiOverrides& overrides,
                         const ZiweiCompiledTables& tables, CastingChart* out) {
  try {
    return modify(chart, overrides, tables, out);
  } catch (...) {
    return status_from_exception();
  }
}

int shift_casting_life_palace(const CastingChart& chart, std::int32_t shift_by, CastingChart* out) {
  try {
    return shift(chart, shift_by, out);
  } catch (...) {
    return status_from_exception();
  }
}

int reset_casting_chart(const CastingChart& chart, CastingChart* out) {
  if (out == nullptr) return kStatusInvalidArgument;
  try {
    CastingChart result = root_of(chart);
    *out = std::move(result);
    return kStatusOk;
  } catch (...) {
    return status_from_exception();
  }
}

}  // namespace quaven::ziwei
