#include "ziwei_astrology/engine/chart_core.h"

#include <utility>

namespace quaven::ziwei {
namespace detail {
namespace {

namespace src = input_source;

// Month pillar and month index of lunar month number m (1 = the yin month).
void set_month(std::int32_t m, std::int32_t year_stem, InputValueTable& v, RuleInputSource stem,
               RuleInputSource branch, RuleInputSource index) {
  v[stem] = year_stem < 0 ? -1 : (m + 1 + 2 * (year_stem % 5)) % 10;
  v[branch] = (m + 1) % 12;
  v[index] = m - 1;
}

// Main and second void branches of a year pillar; both unset when either
// half is unset or the two differ in parity.
void set_void_pair(std::int32_t stem, std::int32_t branch, InputValueTable& v, RuleInputSource zheng,
                   RuleInputSource fu) {
  if (stem < 0 || branch < 0 || ((stem ^ branch) & 1) != 0) {
    v[zheng] = -1;
    v[fu] = -1;
    return;
  }
  const std::int32_t n = (6 * stem - 5 * branch + 60) % 60;
  const std::int32_t m = (22 - 2 * (n / 10)) % 12;
  v[zheng] = (m & ~1) | (stem & 1);
  v[fu] = v[zheng] ^ 1;
}

}  // namespace

void fill_input_values(const ChartInput& input, const ZiweiOverrides& overrides, std::uint8_t gender,
                       const NatalChart* root, const CastingAnchors* anchor_source,
                       const CastingAnchors& frame, InputValueTable* values) {
  InputValueTable& v = *values;
  v.fill(-1);
  const bool year_stem_over = overrides.year_stem != -1;
  const bool year_branch_over = overrides.year_branch != -1;
  const bool month_over = overrides.month != -1;
  const bool day_over = overrides.day != -1;
  const bool hour_over = overrides.hour_branch != -1;
  const std::int32_t month = month_over ? overrides.month : input.month;

  if (root == nullptr) {
    const std::int32_t y = year_stem_over ? overrides.year_stem : input.year_stem;
    const std::int32_t b = year_branch_over ? overrides.year_branch : input.year_branch;
    v[src::kSolarYearStem] = v[src::kLunarYearStem] = y;
    v[src::kSolarYearBranch] = v[src::kLunarYearBranch] = b;
    set_month(month, y, v, src::kSolarMonthStem, src::kSolarMonthBranch, src::kSolarMonthIndex);
    set_month(month, y, v, src::kLunarMonthStem, src::kLunarMonthBranch, src::kLunarMonthIndex);
    v[src::kSolarHourBranch] = v[src::kLunarHourBranch] = input.hour_branch;
    v[src::kLife] = anchor_source ? (*anchor_source)[casting_anchor::kPalaces] : frame[casting_anchor::kPalaces];
    v[src::kBody] = anchor_source ? (*anchor_source)[casting_anchor::kBody] : frame[casting_anchor::kBody];
    v[src::kLunarDayIndex] = v[src::kSolarDayIndex] = input.day - 1;
  } else {
    for (std::size_t code = 0; code < kRuleInputSourceCount; ++code) {
      std::uint8_t value = 0;
      if (resolve_natal_input(static_cast<RuleInputSource>(code), root->facts, root->anchors, root->body_branch,
                              &value))
        v[code] = value;
    }
    const ZiweiAnchors& ra = root->anchors;
    if (year_stem_over) v[src::kSolarYearStem] = v[src::kLunarYearStem] = overrides.year_stem;
    if (year_branch_over) v[src::kSolarYearBranch] = v[src::kLunarYearBranch] = overrides.year_branch;
    if (month_over) {
      set_month(month, v[src::kSolarYearStem], v, src::kSolarMonthStem, src::kSolarMonthBranch,
                src::kSolarMonthIndex);
    } else if (year_stem_over) {
      // The root's solar month, restated as a month number, under the new year stem.
      const std::int32_t solar_month = (ra[anchor::kSolarPillars + 3] + 10) % 12 + 1;
      set_month(solar_month, v[src::kSolarYearStem], v, src::kSolarMonthStem, src::kSolarMonthBranch,
                src::kSolarMonthIndex);
    }
    if (month_over || year_stem_over)
      set_month(month, v[src::kLunarYearStem], v, src::kLunarMonthStem, src::kLunarMonthBranch,
                src::kLunarMonthIndex);
    if (hour_over) {
      const auto hour = static_cast<std::uint8_t>(input.hour_branch);
      v[src::kSolarHourStem] = five_rat_stem(ra[anchor::kSolarPillars + 4], hour);
      v[src::kSolarHourBranch] = hour;
      v[src::kLunarHourStem] = five_rat_stem(ra[anchor::kLunarPillars + 4], hour);
      v[src::kLunarHourBranch] = hour;
    }
    v[src::kLife] = anchor_source ? (*anchor_source)[casting_anchor::kPalaces] : ra[anchor::kPalaces];
    v[src::kBody] = anchor_source ? (*anchor_source)[casting_anchor::kBody] : root->body_branch;
    if (day_over) v[src::kLunarDayIndex] = v[src::kSolarDayIndex] = input.day - 1;
  }
  v[src::kBureau] = frame[casting_anchor::kBureau];
  v[src::kZiwei] = frame[casting_anchor::kZiwei];
  v[src::kTianfu] = frame[casting_anchor::kTianfu];
  set_void_pair(v[src::kSolarYearStem], v[src::kSolarYearBranch], v, src::kSolarZhengKong, src::kSolarFuKong);
  set_void_pair(v[src::kLunarYearStem], v[src::kLunarYearBranch], v, src::kLunarZhengKong, src::kLunarFuKong);
  v[src::kGender] = gender;
}

}  // namespace detail

namespace {

int build(const ChartInput& input, const ZiweiOverrides& overrides, std::uint8_t gender,
          const ChartOptions& options, const ZiweiCompiledTables& tables, const NatalChart* root,
          const CastingAnchors* anchor_source, const std::uint8_t* bureau_override, ChartCore* out) {
  if (out == nullptr || !chart_input_valid(input) || !overrides_valid(overrides) || gender > 1 ||
      !chart_options_valid(options) || !validate_compiled_tables(tables, tables.star_count))
    return kStatusInvalidArgument;

  ChartCore core;
  core.fingerprint = tables.fingerprint;
  core.input = input;
  core.gender = gender;

  const bool year_stem_from_root = root != nullptr && overrides.year_stem == -1;
  std::int32_t frame_stem = input.year_stem;
  if (year_stem_from_root)
    frame_stem = root->anchors[options.wu_hu_dun_boundary == 1 ? anchor::kLunarPillars : anchor::kSolarPillars];
  if (const int status = compute_palace_frame(
          static_cast<std::uint8_t>(input.month), static_cast<std::uint8_t>(input.day),
          static_cast<std::uint8_t>(input.hour_branch), static_cast<std::uint8_t>(frame_stem), options.chart_mode,
          &core.anchors, bureau_override);
      status != kStatusOk)
    return status;

  detail::InputValueTable values;
  detail::fill_input_values(input, overrides, gender, root, anchor_source, core.anchors, &values);

  const std::uint64_t star_count = tables.star_count;
  core.positions.assign(star_count, kNoPosition);
  for (DynamicBitset& set : core.palace_sets) set.resize(star_count, false);

  for (const PlacementTable& table : tables.placements.natal) {
    std::uint64_t offset = 0;
    std::vector<RuleInputSource> missing;  // allocates only for an omitted star
    for (std::size_t axis = 0; axis < table.inputs.size(); ++axis) {
      const RuleInputSource code = table.inputs[axis];
      const std::int32_t value = code < kRuleInputSourceCount ? values[code] : -1;
      if (value < 0) {
        missing.push_back(code);
        continue;
      }
      if (static_cast<std::uint64_t>(value) >= input_source_radix(code)) return kStatusInvalidArgument;
      offset += static_cast<std::uint64_t>(value) * table.strides[axis];
    }
    if (!missing.empty()) {
      core.omitted.push_back(OmittedPlacement{table.star, std::move(missing)});
      continue;
    }
    if (offset >= table.positions.size() || table.positions[offset] > 11) return kStatusInvalidArgument;
    const std::uint8_t branch = table.positions[offset];
    core.positions[table.star] = branch;
    core.palace_sets[branch].set(table.star);
  }

  std::int32_t sihua_stem = input.year_stem;
  if (year_stem_from_root)
    sihua_stem = root->anchors[options.sihua_boundary == 1 ? anchor::kLunarPillars : anchor::kSolarPillars];
  core.year_transform_stem = static_cast<std::uint8_t>(sihua_stem);
  core.year_sihua = tables.sihua[core.year_transform_stem];

  const MasterTable& masters = tables.masters;
  if (masters.has_masters == 1) {
    auto master_branch = [&](MasterSource source) {
      return source == kMasterByLifeBranch ? core.anchors[casting_anchor::kPalaces]
                                           : static_cast<std::uint8_t>(input.year_branch);
    };
    core.life_master = masters.life[master_branch(masters.life_source)];
    core.body_master = masters.body[master_branch(masters.body_source)];
  }

  if (const int status = compute_transform_masks(core.palace_sets, &core.anchors[casting_anchor::kStems],
                                                 core.year_sihua, tables, &core.masks);
      status != kStatusOk)
    return status;

  *out = std::move(core);
  return kStatusOk;
}

}  // namespace

int build_chart_core(const ChartInput& input, const ZiweiOverrides& overrides, std::uint8_t gender,
                     const ChartOptions& options, const ZiweiCompiledTables& tables, const NatalChart* root,
                     const CastingAnchors* anchor_source, const std::uint8_t* bureau_override, ChartCore* out) {
  // Callers convert exceptions too, but no exception leaves a status-returning operation.
  try {
    return build(input, overrides, gender, options, tables, root, anchor_source, bureau_override, out);
  } catch (...) {
    return status_from_exception();
  }
}

int build_casting_core(const ChartInput& input, std::uint8_t gender, std::uint8_t chart_mode,
                       const ZiweiCompiledTables& tables, ChartCore* out, const std::uint8_t* bureau_override) {
  ChartOptions options = default_casting_options();
  options.chart_mode = chart_mode;
  const ZiweiOverrides overrides{input.year_stem, input.year_branch, input.month, input.day, input.hour_branch, -1};
  return build_chart_core(input, overrides, gender, options, tables, nullptr, nullptr, bureau_override, out);
}

}  // namespace quaven::ziwei
