#include "ziwei_astrology/engine/chart_core.h"

#include <utility>

namespace quaven::ziwei {
namespace detail {
namespace {

namespace src = input_source;

// Where the value of an input source comes from. Y and B are the year stem
// and branch (the override, else the input's), M the month (likewise).
enum class From : std::uint8_t {
  kUnset,
  kRoot,              // resolve_natal_input on the root; unset where it gives none
  kYearStem,          // Y
  kYearBranch,        // B
  kSolarMonthStem,    // the solar month under the solar year stem: M, except that
  kSolarMonthBranch,  //   a root's month, when not overridden, is restated from
  kSolarMonthIndex,   //   the root's solar month branch
  kLunarMonthStem,    // month M under the lunar year stem
  kLunarMonthBranch,
  kLunarMonthIndex,
  kSolarHourStem,     // five rats: the root's solar day stem, the input hour
  kLunarHourStem,     // five rats: the root's lunar day stem, the input hour
  kInputHour,
  kInputDay,          // input day - 1
  kFrameBureau,
  kFrameZiwei,
  kFrameTianfu,
  kLife,              // the anchor source's, else the root's, else the frame's
  kBody,              // the anchor source's, else the root's, else the frame's
  kSolarVoidMain,     // void pair of the solar year values above
  kSolarVoidSecond,
  kLunarVoidMain,     // void pair of the lunar year values above
  kLunarVoidSecond,
  kGender,
};

// Override fields as bits; a row lists those that change it.
enum OverrideBit : std::uint8_t {
  kNone = 0,
  kByYearStem = 1 << 0,
  kByYearBranch = 1 << 1,
  kByMonth = 1 << 2,
  kByDay = 1 << 3,
  kByHour = 1 << 4,
};
constexpr std::uint8_t kByMonthOrYearStem = kByMonth | kByYearStem;

struct SourceRow {
  RuleInputSource source;
  From without_root;
  From with_root;  // while no field of `changed_by` is overridden
  std::uint8_t changed_by;
  From overridden;  // with a root, once one is
};

// Rows in code order: a row may read the rows above it (month stems the year
// stem, voids the year pillar). A pillar input feeds the solar and the lunar
// source of each kind alike.
using F = From;
// clang-format off
constexpr SourceRow kSourceRows[] = {
  // source                without a root       with a root          changed by          overridden
  {src::kSolarYearStem,    F::kYearStem,        F::kRoot,            kByYearStem,        F::kYearStem},
  {src::kSolarYearBranch,  F::kYearBranch,      F::kRoot,            kByYearBranch,      F::kYearBranch},
  {src::kSolarMonthStem,   F::kSolarMonthStem,  F::kRoot,            kByMonthOrYearStem, F::kSolarMonthStem},
  {src::kSolarMonthBranch, F::kSolarMonthBranch, F::kRoot,           kByMonthOrYearStem, F::kSolarMonthBranch},
  {src::kSolarDayStem,     F::kUnset,           F::kRoot,            kNone,              F::kRoot},
  {src::kSolarDayBranch,   F::kUnset,           F::kRoot,            kNone,              F::kRoot},
  {src::kSolarHourStem,    F::kUnset,           F::kRoot,            kByHour,            F::kSolarHourStem},
  {src::kSolarHourBranch,  F::kInputHour,       F::kRoot,            kByHour,            F::kInputHour},
  {src::kLunarYearStem,    F::kYearStem,        F::kRoot,            kByYearStem,        F::kYearStem},
  {src::kLunarYearBranch,  F::kYearBranch,      F::kRoot,            kByYearBranch,      F::kYearBranch},
  {src::kLunarMonthStem,   F::kLunarMonthStem,  F::kRoot,            kByMonthOrYearStem, F::kLunarMonthStem},
  {src::kLunarMonthBranch, F::kLunarMonthBranch, F::kRoot,           kByMonthOrYearStem, F::kLunarMonthBranch},
  {src::kLunarDayStem,     F::kUnset,           F::kRoot,            kNone,              F::kRoot},
  {src::kLunarDayBranch,   F::kUnset,           F::kRoot,            kNone,              F::kRoot},
  {src::kLunarHourStem,    F::kUnset,           F::kRoot,            kByHour,            F::kLunarHourStem},
  {src::kLunarHourBranch,  F::kInputHour,       F::kRoot,            kByHour,            F::kInputHour},
  {src::kBureau,           F::kFrameBureau,     F::kFrameBureau,     kNone,              F::kFrameBureau},
  {src::kZiwei,            F::kFrameZiwei,      F::kFrameZiwei,      kNone,              F::kFrameZiwei},
  {src::kTianfu,           F::kFrameTianfu,     F::kFrameTianfu,     kNone,              F::kFrameTianfu},
  {src::kLife,             F::kLife,            F::kLife,            kNone,              F::kLife},
  {src::kBody,             F::kBody,            F::kBody,            kNone,              F::kBody},
  {src::kSolarZhengKong,   F::kSolarVoidMain,   F::kSolarVoidMain,   kNone,              F::kSolarVoidMain},
  {src::kSolarFuKong,      F::kSolarVoidSecond, F::kSolarVoidSecond, kNone,              F::kSolarVoidSecond},
  {src::kLunarZhengKong,   F::kLunarVoidMain,   F::kLunarVoidMain,   kNone,              F::kLunarVoidMain},
  {src::kLunarFuKong,      F::kLunarVoidSecond, F::kLunarVoidSecond, kNone,              F::kLunarVoidSecond},
  {src::kSolarMonthIndex,  F::kSolarMonthIndex, F::kRoot,            kByMonthOrYearStem, F::kSolarMonthIndex},
  {src::kLunarMonthIndex,  F::kLunarMonthIndex, F::kRoot,            kByMonthOrYearStem, F::kLunarMonthIndex},
  {src::kLunarDayIndex,    F::kInputDay,        F::kRoot,            kByDay,             F::kInputDay},
  {src::kSolarDayIndex,    F::kInputDay,        F::kRoot,            kByDay,             F::kInputDay},
  {src::kGender,           F::kGender,          F::kGender,          kNone,              F::kGender},
};
// clang-format on
static_assert(sizeof kSourceRows / sizeof kSourceRows[0] == kRuleInputSourceCount);

constexpr bool rows_in_code_order() {
  for (std::size_t i = 0; i < kRuleInputSourceCount; ++i)
    if (kSourceRows[i].source != i) return false;
  return true;
}
static_assert(rows_in_code_order());

std::uint8_t overridden_fields(const ZiweiOverrides& o) {
  return static_cast<std::uint8_t>((o.year_stem != -1 ? kByYearStem : 0) | (o.year_branch != -1 ? kByYearBranch : 0) |
                                   (o.month != -1 ? kByMonth : 0) | (o.day != -1 ? kByDay : 0) |
                                   (o.hour_branch != -1 ? kByHour : 0));
}

// Main (second = false) or second void branch of a year pillar; unset when
// either half is unset or the two differ in parity.
std::int32_t void_branch(std::int32_t stem, std::int32_t branch, bool second) {
  if (stem < 0 || branch < 0 || ((stem ^ branch) & 1) != 0) return -1;
  const std::int32_t n = (6 * stem - 5 * branch + 60) % 60;
  const std::int32_t main = ((22 - 2 * (n / 10)) % 12 & ~1) | (stem & 1);
  return second ? main ^ 1 : main;
}

// Month stem of lunar month number m (1 = the yin month) in a year stem.
std::int32_t month_stem(std::int32_t m, std::int32_t year_stem) {
  return year_stem < 0 ? -1 : (m + 1 + 2 * (year_stem % 5)) % 10;
}

// What every row may read while the table is filled.
struct Origins {
  const ChartInput& input;
  const ZiweiOverrides& overrides;
  std::uint8_t gender;
  const NatalChart* root;
  const CastingAnchors* anchor_source;
  const CastingAnchors& frame;
  std::int32_t month;        // the overriding month, else the input's
  std::int32_t solar_month;  // the month under the solar year stem
};

std::int32_t root_value(RuleInputSource code, const NatalChart& root) {
  std::uint8_t value = 0;
  return resolve_natal_input(code, root.facts, root.anchors, root.body_branch, &value) ? value : -1;
}

std::int32_t value_from(From from, RuleInputSource code, const Origins& o, const InputValueTable& v) {
  const ZiweiAnchors* root_anchors = o.root ? &o.root->anchors : nullptr;
  switch (from) {
    case From::kUnset: return -1;
    case From::kRoot: return root_value(code, *o.root);
    case From::kYearStem: return o.overrides.year_stem != -1 ? o.overrides.year_stem : o.input.year_stem;
    case From::kYearBranch: return o.overrides.year_branch != -1 ? o.overrides.year_branch : o.input.year_branch;
    case From::kSolarMonthStem: return month_stem(o.solar_month, v[src::kSolarYearStem]);
    case From::kSolarMonthBranch: return (o.solar_month + 1) % 12;
    case From::kSolarMonthIndex: return o.solar_month - 1;
    case From::kLunarMonthStem: return month_stem(o.month, v[src::kLunarYearStem]);
    case From::kLunarMonthBranch: return (o.month + 1) % 12;
    case From::kLunarMonthIndex: return o.month - 1;
    case From::kSolarHourStem:
      return five_rat_stem((*root_anchors)[anchor::kSolarPillars + 4], static_cast<std::uint8_t>(o.input.hour_branch));
    case From::kLunarHourStem:
      return five_rat_stem((*root_anchors)[anchor::kLunarPillars + 4], static_cast<std::uint8_t>(o.input.hour_branch));
    case From::kInputHour: return o.input.hour_branch;
    case From::kInputDay: return o.input.day - 1;
    case From::kFrameBureau: return o.frame[casting_anchor::kBureau];
    case From::kFrameZiwei: return o.frame[casting_anchor::kZiwei];
    case From::kFrameTianfu: return o.frame[casting_anchor::kTianfu];
    case From::kLife:
      if (o.anchor_source) return (*o.anchor_source)[casting_anchor::kPalaces];
      return root_anchors ? (*root_anchors)[anchor::kPalaces] : o.frame[casting_anchor::kPalaces];
    case From::kBody:
      if (o.anchor_source) return (*o.anchor_source)[casting_anchor::kBody];
      return o.root ? o.root->body_branch : o.frame[casting_anchor::kBody];
    case From::kSolarVoidMain: return void_branch(v[src::kSolarYearStem], v[src::kSolarYearBranch], false);
    case From::kSolarVoidSecond: return void_branch(v[src::kSolarYearStem], v[src::kSolarYearBranch], true);
    case From::kLunarVoidMain: return void_branch(v[src::kLunarYearStem], v[src::kLunarYearBranch], false);
    case From::kLunarVoidSecond: return void_branch(v[src::kLunarYearStem], v[src::kLunarYearBranch], true);
    case From::kGender: return o.gender;
  }
  return -1;
}

}  // namespace

void fill_input_values(const ChartInput& input, const ZiweiOverrides& overrides, std::uint8_t gender,
                       const NatalChart* root, const CastingAnchors* anchor_source,
                       const CastingAnchors& frame, InputValueTable* values) {
  const std::int32_t month = overrides.month != -1 ? overrides.month : input.month;
  // A year stem override alone restates the root's solar month (by its
  // branch) under the new stem.
  const std::int32_t solar_month = root != nullptr && overrides.month == -1
                                       ? (root->anchors[anchor::kSolarPillars + 3] + 10) % 12 + 1
                                       : month;
  const Origins origins{input, overrides, gender, root, anchor_source, frame, month, solar_month};
  const std::uint8_t overridden = overridden_fields(overrides);
  InputValueTable& v = *values;
  v.fill(-1);
  for (const SourceRow& row : kSourceRows) {
    From from = row.without_root;
    if (root != nullptr) from = (row.changed_by & overridden) != 0 ? row.overridden : row.with_root;
    v[row.source] = value_from(from, row.source, origins, v);
  }
}

}  // namespace detail

namespace {

bool arguments_valid(const ChartInput& input, const ZiweiOverrides& overrides, std::uint8_t gender,
                     const ChartOptions& options, const ChartCore* out) {
  return out != nullptr && chart_input_valid(input) && overrides_valid(overrides) && gender <= 1 &&
         chart_options_valid(options);
}

// With a root, a year stem that is not overridden is the root's lunar or
// solar one, as `lunar_boundary` says.
std::uint8_t year_stem_of(const ChartInput& input, const ZiweiOverrides& overrides, const NatalChart* root,
                          std::uint8_t lunar_boundary) {
  if (root == nullptr || overrides.year_stem != -1) return static_cast<std::uint8_t>(input.year_stem);
  return root->anchors[lunar_boundary == 1 ? anchor::kLunarPillars : anchor::kSolarPillars];
}

int compute_frame(const ChartInput& input, std::uint8_t frame_stem, std::uint8_t chart_mode,
                  const std::uint8_t* bureau_override, ChartCore* core) {
  return compute_palace_frame(static_cast<std::uint8_t>(input.month), static_cast<std::uint8_t>(input.day),
                              static_cast<std::uint8_t>(input.hour_branch), frame_stem, chart_mode, &core->anchors,
                              bureau_override);
}

// The cell offset of a table under `values`, with the inputs that have no
// value listed in `missing`; -1 for a value at or above its source's radix.
int table_offset(const PlacementTable& table, const detail::InputValueTable& values, std::uint64_t* offset,
                 std::vector<RuleInputSource>* missing) {
  *offset = 0;
  for (std::size_t axis = 0; axis < table.inputs.size(); ++axis) {
    const RuleInputSource code = table.inputs[axis];
    const std::int32_t value = code < kRuleInputSourceCount ? values[code] : -1;
    if (value < 0) {
      missing->push_back(code);
      continue;
    }
    if (static_cast<std::uint64_t>(value) >= input_source_radix(code)) return kStatusInvalidArgument;
    *offset += static_cast<std::uint64_t>(value) * table.strides[axis];
  }
  return kStatusOk;
}

// Places every natal star the values determine and lists the others as
// omitted, in table order.
int place_natal_stars(const ZiweiCompiledTables& tables, const detail::InputValueTable& values, ChartCore* core) {
  core->positions.assign(tables.star_count, kNoPosition);
  for (DynamicBitset& set : core->palace_sets) set.resize(tables.star_count, false);
  for (const PlacementTable& table : tables.placements.natal) {
    std::uint64_t offset = 0;
    std::vector<RuleInputSource> missing;  // allocates only for an omitted star
    if (const int status = table_offset(table, values, &offset, &missing); status != kStatusOk) return status;
    if (!missing.empty()) {
      core->omitted.push_back(OmittedPlacement{table.star, std::move(missing)});
      continue;
    }
    if (offset >= table.positions.size() || table.positions[offset] > 11) return kStatusInvalidArgument;
    const std::uint8_t branch = table.positions[offset];
    core->positions[table.star] = branch;
    core->palace_sets[branch].set(table.star);
  }
  return kStatusOk;
}

void set_year_transformations(const ZiweiCompiledTables& tables, std::uint8_t stem, ChartCore* core) {
  core->year_transform_stem = stem;
  core->year_sihua = tables.sihua[stem];
}

// The life and body masters by the frame's life branch (source 0) or the
// input year branch (any other source); none when the tables have none.
void set_masters(const MasterTable& masters, ChartCore* core) {
  if (masters.has_masters != 1) return;
  auto branch_for = [core](MasterSource source) {
    return source == kMasterByLifeBranch ? core->anchors[casting_anchor::kPalaces]
                                         : static_cast<std::uint8_t>(core->input.year_branch);
  };
  core->life_master = masters.life[branch_for(masters.life_source)];
  core->body_master = masters.body[branch_for(masters.body_source)];
}

int set_masks(const ZiweiCompiledTables& tables, ChartCore* core) {
  return compute_transform_masks(core->palace_sets, &core->anchors[casting_anchor::kStems], core->year_sihua,
                                 tables, &core->masks);
}

int assemble_core(const ChartInput& input, const ZiweiOverrides& overrides, std::uint8_t gender,
                  const ChartOptions& options, detail::TableSource table_source, const NatalChart* root,
                  const CastingAnchors* anchor_source, const std::uint8_t* bureau_override, ChartCore* out) {
  if (!arguments_valid(input, overrides, gender, options, out)) return kStatusInvalidArgument;
  const ZiweiCompiledTables* tables = table_source.usable();
  if (tables == nullptr) return kStatusInvalidArgument;

  ChartCore core;
  core.fingerprint = tables->fingerprint;
  core.input = input;
  core.gender = gender;
  const std::uint8_t frame_stem = year_stem_of(input, overrides, root, options.wu_hu_dun_boundary);
  if (const int status = compute_frame(input, frame_stem, options.chart_mode, bureau_override, &core);
      status != kStatusOk)
    return status;

  detail::InputValueTable values;
  detail::fill_input_values(input, overrides, gender, root, anchor_source, core.anchors, &values);
  if (const int status = place_natal_stars(*tables, values, &core); status != kStatusOk) return status;

  set_year_transformations(*tables, year_stem_of(input, overrides, root, options.sihua_boundary), &core);
  set_masters(tables->masters, &core);
  if (const int status = set_masks(*tables, &core); status != kStatusOk) return status;

  *out = std::move(core);
  return kStatusOk;
}

}  // namespace

namespace detail {

int build_chart_core(const ChartInput& input, const ZiweiOverrides& overrides, std::uint8_t gender,
                     const ChartOptions& options, TableSource tables, const NatalChart* root,
                     const CastingAnchors* anchor_source, const std::uint8_t* bureau_override, ChartCore* out) {
  // Callers convert exceptions too, but no exception leaves a status-returning operation.
  try {
    return assemble_core(input, overrides, gender, options, tables, root, anchor_source, bureau_override, out);
  } catch (...) {
    return status_from_exception();
  }
}

int build_casting_core(const ChartInput& input, std::uint8_t gender, std::uint8_t chart_mode, TableSource tables,
                       ChartCore* out, const std::uint8_t* bureau_override, const CastingAnchors* anchor_source) {
  ChartOptions options = default_casting_options();
  options.chart_mode = chart_mode;
  const ZiweiOverrides overrides{input.year_stem, input.year_branch, input.month, input.day, input.hour_branch, -1};
  return build_chart_core(input, overrides, gender, options, tables, nullptr, anchor_source, bureau_override, out);
}

}  // namespace detail

int build_chart_core(const ChartInput& input, const ZiweiOverrides& overrides, std::uint8_t gender,
                     const ChartOptions& options, const ZiweiCompiledTables& tables, const NatalChart* root,
                     const CastingAnchors* anchor_source, const std::uint8_t* bureau_override, ChartCore* out) {
  return detail::build_chart_core(input, overrides, gender, options, detail::TableSource::unchecked(tables), root,
                                  anchor_source, bureau_override, out);
}

int build_chart_core(const ChartInput& input, const ZiweiOverrides& overrides, std::uint8_t gender,
                     const ChartOptions& options, const ValidatedTables& tables, const NatalChart* root,
                     const CastingAnchors* anchor_source, const std::uint8_t* bureau_override, ChartCore* out) {
  return detail::build_chart_core(input, overrides, gender, options, detail::TableSource::of(tables), root,
                                  anchor_source, bureau_override, out);
}

int build_casting_core(const ChartInput& input, std::uint8_t gender, std::uint8_t chart_mode,
                       const ZiweiCompiledTables& tables, ChartCore* out, const std::uint8_t* bureau_override) {
  return detail::build_casting_core(input, gender, chart_mode, detail::TableSource::unchecked(tables), out,
                                    bureau_override);
}

int build_casting_core(const ChartInput& input, std::uint8_t gender, std::uint8_t chart_mode,
                       const ValidatedTables& tables, ChartCore* out, const std::uint8_t* bureau_override) {
  return detail::build_casting_core(input, gender, chart_mode, detail::TableSource::of(tables), out,
                                    bureau_override);
}

}  // namespace quaven::ziwei
