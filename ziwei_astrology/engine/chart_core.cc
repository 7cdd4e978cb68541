#include "ziwei_astrology/engine/chart_core.h"

#include <utility>

namespace quaven::ziwei {
namespace detail {
namespace {

namespace src = input_source;

// Where the value of an input source comes from.
enum class From : std::uint8_t {
  kUnset,
  kRoot,             // resolve_natal_input on the root, unset where it gives none
  kYearStem,         // the overriding year stem, else the input's
  kYearBranch,       // the overriding year branch, else the input's
  kSolarMonthStem,   // month stem, branch and index of the solar month under
  kSolarMonthBranch, //   the solar year stem: the overriding month, else (with
  kSolarMonthIndex,  //   a root) the root's solar month, else the input's
  kLunarMonthStem,   // the same for the lunar month under the lunar year stem:
  kLunarMonthBranch, //   the overriding month, else the input's
  kLunarMonthIndex,
  kSolarHourStem,    // five rats from the root's solar day stem and the input hour
  kLunarHourStem,    // five rats from the root's lunar day stem and the input hour
  kInputHour,
  kInputDayIndex,    // input day - 1
  kFrameBureau,
  kFrameZiwei,
  kFrameTianfu,
  kLife,             // the anchor source's, else the root's, else the frame's
  kBody,             // likewise
  kSolarVoidMain,    // void pair of the solar year values above
  kSolarVoidSecond,
  kLunarVoidMain,    // void pair of the lunar year values above
  kLunarVoidSecond,
  kGender,
};

// Override fields; a row lists those that change it.
constexpr std::uint8_t kNone = 0;
constexpr std::uint8_t kByYearStem = 1;
constexpr std::uint8_t kByYearBranch = 2;
constexpr std::uint8_t kByMonth = 4;
constexpr std::uint8_t kByDay = 8;
constexpr std::uint8_t kByHour = 16;

struct SourceRow {
  RuleInputSource source;
  From without_root;
  From with_root;          // while none of `changed_by` is overridden
  std::uint8_t changed_by;
  From overridden;         // with a root, once one of them is
};

// Rows in code order: a row may read the values of the rows above it (month
// stems read the year stem, voids the year pillar). A pillar input feeds the
// solar and the lunar source of each kind alike.
constexpr SourceRow kSourceRows[] = {
    //  source                  without a root          with a root    changed by             overridden
    {src::kSolarYearStem,       From::kYearStem,        From::kRoot,   kByYearStem,           From::kYearStem},
    {src::kSolarYearBranch,     From::kYearBranch,      From::kRoot,   kByYearBranch,         From::kYearBranch},
    {src::kSolarMonthStem,      From::kSolarMonthStem,  From::kRoot,   kByMonth | kByYearStem, From::kSolarMonthStem},
    {src::kSolarMonthBranch,    From::kSolarMonthBranch, From::kRoot,  kByMonth | kByYearStem, From::kSolarMonthBranch},
    {src::kSolarDayStem,        From::kUnset,           From::kRoot,   kNone,                 From::kRoot},
    {src::kSolarDayBranch,      From::kUnset,           From::kRoot,   kNone,                 From::kRoot},
    {src::kSolarHourStem,       From::kUnset,           From::kRoot,   kByHour,               From::kSolarHourStem},
    {src::kSolarHourBranch,     From::kInputHour,       From::kRoot,   kByHour,               From::kInputHour},
    {src::kLunarYearStem,       From::kYearStem,        From::kRoot,   kByYearStem,           From::kYearStem},
    {src::kLunarYearBranch,     From::kYearBranch,      From::kRoot,   kByYearBranch,         From::kYearBranch},
    {src::kLunarMonthStem,      From::kLunarMonthStem,  From::kRoot,   kByMonth | kByYearStem, From::kLunarMonthStem},
    {src::kLunarMonthBranch,    From::kLunarMonthBranch, From::kRoot,  kByMonth | kByYearStem, From::kLunarMonthBranch},
    {src::kLunarDayStem,        From::kUnset,           From::kRoot,   kNone,                 From::kRoot},
    {src::kLunarDayBranch,      From::kUnset,           From::kRoot,   kNone,                 From::kRoot},
    {src::kLunarHourStem,       From::kUnset,           From::kRoot,   kByHour,               From::kLunarHourStem},
    {src::kLunarHourBranch,     From::kInputHour,       From::kRoot,   kByHour,               From::kInputHour},
    {src::kBureau,              From::kFrameBureau,     From::kFrameBureau, kNone,            From::kFrameBureau},
    {src::kZiwei,               From::kFrameZiwei,      From::kFrameZiwei,  kNone,            From::kFrameZiwei},
    {src::kTianfu,              From::kFrameTianfu,     From::kFrameTianfu, kNone,            From::kFrameTianfu},
    {src::kLife,                From::kLife,            From::kLife,   kNone,                 From::kLife},
    {src::kBody,                From::kBody,            From::kBody,   kNone,                 From::kBody},
    {src::kSolarZhengKong,      From::kSolarVoidMain,   From::kSolarVoidMain,    kNone,       From::kSolarVoidMain},
    {src::kSolarFuKong,         From::kSolarVoidSecond, From::kSolarVoidSecond,  kNone,       From::kSolarVoidSecond},
    {src::kLunarZhengKong,      From::kLunarVoidMain,   From::kLunarVoidMain,    kNone,       From::kLunarVoidMain},
    {src::kLunarFuKong,         From::kLunarVoidSecond, From::kLunarVoidSecond,  kNone,       From::kLunarVoidSecond},
    {src::kSolarMonthIndex,     From::kSolarMonthIndex, From::kRoot,   kByMonth | kByYearStem, From::kSolarMonthIndex},
    {src::kLunarMonthIndex,     From::kLunarMonthIndex, From::kRoot,   kByMonth | kByYearStem, From::kLunarMonthIndex},
    {src::kLunarDayIndex,       From::kInputDayIndex,   From::kRoot,   kByDay,                From::kInputDayIndex},
    {src::kSolarDayIndex,       From::kInputDayIndex,   From::kRoot,   kByDay,                From::kInputDayIndex},
    {src::kGender,              From::kGender,          From::kGender, kNone,                 From::kGender},
};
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
    case From::kInputDayIndex: return o.input.day - 1;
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
                       ChartCore* out, const std::uint8_t* bureau_override) {
  ChartOptions options = default_casting_options();
  options.chart_mode = chart_mode;
  const ZiweiOverrides overrides{input.year_stem, input.year_branch, input.month, input.day, input.hour_branch, -1};
  return build_chart_core(input, overrides, gender, options, tables, nullptr, nullptr, bureau_override, out);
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
