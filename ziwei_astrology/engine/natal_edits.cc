#include "ziwei_astrology/engine/natal_edits.h"

#include <memory>
#include <utility>

#include "ziwei_astrology/engine/anchors.h"
#include "ziwei_astrology/engine/chart_core.h"

namespace quaven::ziwei {
namespace {

const NatalChart& root_of(const NatalChart& chart) { return chart.root ? *chart.root : chart; }

std::shared_ptr<const NatalChart> shared_root(const NatalChart& chart) {
  return chart.root ? chart.root : std::make_shared<const NatalChart>(chart);
}

// What an edit needs of a chart before it reads it.
bool chart_usable(const NatalChart& chart, const ZiweiCompiledTables& tables) {
  const ZiweiAnchors& a = chart.anchors;
  return chart.fingerprint == tables.fingerprint && anchors_valid(a) && chart.body_branch <= 11 &&
         chart.gender <= 1 && a[anchor::kLunarPillars] <= 9 && a[anchor::kLunarPillars + 1] <= 11 &&
         chart.facts.effective_lunar_month >= 1 && chart.facts.effective_lunar_month <= 12 &&
         chart.facts.lunar.lunar_day >= 1 && chart.facts.lunar.lunar_day <= 30 &&
         a[anchor::kLunarPillars + 7] <= 11;
}

void merge(std::int32_t given, std::int32_t* stored) {
  if (given != -1) *stored = given;
}

std::int32_t pick(std::int32_t override_value, std::int32_t root_value) {
  return override_value != -1 ? override_value : root_value;
}

int modify(const NatalChart& chart, const ZiweiOverrides& overrides, const ChartOptions& options,
           const ZiweiCompiledTables& tables, NatalChart* out) {
  if (out == nullptr || !overrides_valid(overrides)) return kStatusInvalidArgument;
  const NatalChart& root = root_of(chart);
  if (!chart_usable(root, tables) || !chart_usable(chart, tables) ||
      !validate_compiled_tables(tables, tables.star_count) || !chart_options_valid(options))
    return kStatusInvalidArgument;

  NatalChart result = root;
  result.root = shared_root(chart);
  result.overrides = chart.overrides;
  result.update_bureau = chart.update_bureau;
  result.life_palace_shift = chart.life_palace_shift;
  ZiweiOverrides& stored = result.overrides;
  merge(overrides.year_stem, &stored.year_stem);
  merge(overrides.year_branch, &stored.year_branch);
  merge(overrides.month, &stored.month);
  merge(overrides.day, &stored.day);
  merge(overrides.hour_branch, &stored.hour_branch);
  if (overrides.update_bureau != -1) result.update_bureau = overrides.update_bureau != 0 ? 1 : 0;

  const ZiweiAnchors& ra = root.anchors;
  const ChartInput input{pick(stored.year_stem, ra[anchor::kLunarPillars]),
                         pick(stored.year_branch, ra[anchor::kLunarPillars + 1]),
                         pick(stored.month, root.facts.effective_lunar_month),
                         pick(stored.day, root.facts.lunar.lunar_day),
                         pick(stored.hour_branch, ra[anchor::kLunarPillars + 7])};
  const std::uint8_t* bureau = result.update_bureau == 0 ? &ra[anchor::kBureau] : nullptr;
  ChartCore core;
  if (const int status =
          build_chart_core(input, stored, root.gender, options, tables, &root, nullptr, bureau, &core);
      status != kStatusOk)
    return status;

  result.anchors[anchor::kBureau] = core.anchors[casting_anchor::kBureau];
  result.anchors[anchor::kZiwei] = core.anchors[casting_anchor::kZiwei];
  result.anchors[anchor::kTianfu] = core.anchors[casting_anchor::kTianfu];
  result.palace_sets = std::move(core.palace_sets);
  result.omitted = std::move(core.omitted);
  result.year_transform_stem = core.year_transform_stem;
  result.year_sihua = core.year_sihua;
  // The frame stays the root's, turned by the accumulated shift.
  for (int i = 0; i < 12; ++i)
    result.anchors[anchor::kPalaces + i] =
        static_cast<std::uint8_t>((ra[anchor::kPalaces + i] + result.life_palace_shift) % 12);
  if (const int status = compute_transform_masks(result.palace_sets, result.palace_stems.data(),
                                                 result.year_sihua, tables, &result.masks);
      status != kStatusOk)
    return status;

  *out = std::move(result);
  return kStatusOk;
}

int shift(const NatalChart& chart, std::int32_t shift, NatalChart* out) {
  if (out == nullptr || !anchors_valid(chart.anchors)) return kStatusInvalidArgument;
  NatalChart result = chart;
  result.root = shared_root(chart);
  const int r = shift % 12;  // keeps the sign: -11..11
  result.life_palace_shift = static_cast<std::uint8_t>((chart.life_palace_shift + r + 12) % 12);
  for (int i = 0; i < 12; ++i) {
    std::uint8_t& b = result.anchors[anchor::kPalaces + i];
    b = static_cast<std::uint8_t>((b + r + 12) % 12);
  }
  *out = std::move(result);
  return kStatusOk;
}

}  // namespace

int modify_natal_chart(const NatalChart& chart, const ZiweiOverrides& overrides, const ChartOptions& options,
                       const ZiweiCompiledTables& tables, NatalChart* out) {
  try {
    return modify(chart, overrides, options, tables, out);
  } catch (...) {
    return status_from_exception();
  }
}

int shift_natal_life_palace(const NatalChart& chart, std::int32_t shift_by, NatalChart* out) {
  try {
    return shift(chart, shift_by, out);
  } catch (...) {
    return status_from_exception();
  }
}

int reset_natal_chart(const NatalChart& chart, NatalChart* out) {
  if (out == nullptr) return kStatusInvalidArgument;
  try {
    NatalChart result = root_of(chart);
    *out = std::move(result);
    return kStatusOk;
  } catch (...) {
    return status_from_exception();
  }
}

}  // namespace quaven::ziwei
