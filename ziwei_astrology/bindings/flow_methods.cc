// The flow methods of NativeZiweiChart: set_flow computes every limit of a
// target moment and rebuilds the flow layers up to a chosen level;
// truncate_flow drops layers; the accessors read them.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "ziwei_astrology/bindings/chart_results.h"
#include "ziwei_astrology/bindings/facts_reader.h"
#include "ziwei_astrology/bindings/interned_keys.h"
#include "ziwei_astrology/bindings/natal_chart_class.h"
#include "ziwei_astrology/bindings/status_raiser.h"
#include "ziwei_astrology/engine/flow_layer.h"
#include "ziwei_astrology/engine/flow_limits.h"

namespace py = pybind11;

namespace quaven::ziwei {
namespace {

// The working record of one set_flow call.
struct FlowTarget {
  // These are lunar effective years on boundary 1, or the years from solar_year_of on boundary 0.
  // Their difference gives the virtual age and is range-checked in set_flow.
  std::int32_t effective_birth_year = 0;
  std::int32_t effective_target_year = 0;
  // The target month, from 1 through 12: lunar month 13 is folded to 12, and solar months come
  // from the month branch.
  std::uint8_t month = 0;
  std::uint8_t sequence = 0;
  std::uint8_t month_name = 0;
  std::uint8_t building_branch = 0;
  std::uint8_t day = 0;
  // The branch of the target hour pillar. rat_segment stays 0 unless this branch is 0.
  std::uint8_t hour_index = 0;
  std::uint8_t rat_segment = 0;
  bool is_leap = false;
  // These are filled by compute_flow in this order; their headers become the flow layers.
  DecadeFlow decade;
  SmallLimit small_limit;
  YearlyFlow yearly;
  MonthlyFlow monthly;
  DailyFlow daily;
  HourlyFlow hourly;
};

// Used for the boundary and the two strategy arguments, which take only 0 or 1.
bool is_zero_or_one(std::int32_t value) { return value == 0 || value == 1; }

// A fraction that compares unordered (NaN) is not earlier.
bool earlier_than(const SplitJulianDate& a, const SplitJulianDate& b) {
  // The day parts decide unless they are equal; only then is the fraction compared.
  return a.day < b.day || (a.day == b.day && a.fraction < b.fraction);
}

void read_lunar_target(const DictLookup& facts, const ChartFacts& natal, const ChartFacts& target,
                       const py::object& building, FlowTarget* t) {
  t->effective_birth_year = natal.effective_lunar_year;
  t->effective_target_year = target.effective_lunar_year;
  t->month = target.lunar.lunar_month == 13 ? 12 : target.lunar.lunar_month;
  t->month_name = target.lunar.lunar_month_name;
  t->day = target.lunar.lunar_day;
  t->is_leap = target.lunar.lunar_is_leap;
  t->sequence = to_integer<std::uint8_t>(facts.required(keys::lunar_month_sequence));
  // For example, a sequence of 14 or 15 becomes month 12 with sequence 13, marked leap, whatever
  // the month fields said.
  if (t->sequence >= 14) {
    // Past the last month of a leap year: its leap twelfth month.
    t->month = 12;
    t->sequence = 13;
    t->is_leap = true;
  }
  // An explicit branch must be from 0 through 11. Otherwise it comes from the sequence: sequence 1
  // gives (0 % 12 + 14) % 12 = 2, sequence 13 also gives 2, and sequence 0 gives (-1 + 14) % 12 =
  // 1.
  if (!building.is_none()) {
    const auto branch = to_integer<std::int32_t>(building);
    if (branch < 0 || branch > 11) throw py::value_error("lunar_month_building_branch must be from 0 through 11");
    t->building_branch = static_cast<std::uint8_t>(branch);
  } else {
    // The first month is built on yin; C++'s % keeps the dividend's sign.
    t->building_branch = static_cast<std::uint8_t>(((static_cast<int>(t->sequence) - 1) % 12 + 14) % 12);
  }
}

void read_solar_target(const ChartFacts& natal, const ChartFacts& target, FlowTarget* t) {
  // solar_year_of throws std::runtime_error when a year pillar fits neither the calendar year nor
  // the year before.
  t->effective_birth_year = solar_year_of(natal);
  t->effective_target_year = solar_year_of(target);
  const std::uint8_t month_branch = target.solar_pillars[1].branch;
  // The month is counted from the month pillar's branch, offset by two, and that branch is also
  // the building branch. month_name is 0, and no month is leap on the solar boundary.
  t->month = static_cast<std::uint8_t>(positive_mod(month_branch - 2, 12) + 1);
  t->sequence = t->month;
  t->month_name = 0;
  t->is_leap = false;
  t->building_branch = month_branch;
  // Checked before narrowing, so that 257 is not taken as day 1.
  if (target.solar_day_from_previous_jie >= 34) throw std::runtime_error("Ziwei solar flow day exceeds 32 days");
  t->day = static_cast<std::uint8_t>(target.solar_day_from_previous_jie);
}

// Keeps the status and label of the last step run. step returns true only for status 0, so
// compute_flow stops at the first failure, and that step's status and label are what set_flow
// raises.
struct FlowRun {
  int status = 0;
  const char* label = nullptr;
  bool step(int result, const char* step_label) {
    status = result;
    label = step_label;
    return status == 0;
  }
};

// Every limit, then the layers up to deepest_level into `layers`, a new
// list beside the chart's. Engine work only: runs without the interpreter
// lock.
FlowRun compute_flow(const NativeZiweiChart& self, const ChartFacts& target, bool by_sequence,
                     std::uint8_t childhood_strategy, std::uint8_t flow_month_palace_strategy,
                     std::uint8_t deepest_level, FlowTarget* t, std::vector<FlowLayer>* layers) {
  const NatalChart& natal = self.chart.natal;
  const ChartFacts& birth = natal.facts;
  const std::uint8_t birth_hour_branch = birth.solar_pillars[3].branch;
  // Computed in 64 bits before narrowing. set_flow already limits the year difference to [0,
  // INT32_MAX), so adding 1 fits. For example, a birth year of 1990 and a target year of 2024 give
  // 35.
  const std::int32_t virtual_age =
      static_cast<std::int32_t>(static_cast<std::int64_t>(t->effective_target_year) - t->effective_birth_year + 1);
  FlowRun run;
  // The steps must run in this order: daily reads t->monthly and hourly reads t->daily.
  if (!run.step(compute_decade_flow(natal, t->effective_birth_year, t->effective_target_year, childhood_strategy,
                                    &t->decade),
                "Ziwei decade flow"))
    return run;
  if (!run.step(compute_small_limit(natal, birth.solar_pillars[0].branch, virtual_age, &t->small_limit),
                "Ziwei small limit"))
    return run;
  if (!run.step(compute_yearly_flow(natal, t->effective_target_year, &t->yearly), "Ziwei yearly flow")) return run;
  // by_sequence uses the month sequence. Otherwise the building branch and
  // flow_month_palace_strategy place the month.
  const int monthly =
      by_sequence
          ? compute_monthly_flow_by_sequence(natal, t->effective_target_year, t->month, t->sequence, t->is_leap,
                                             birth.effective_lunar_month, birth_hour_branch, &t->monthly)
          : compute_monthly_flow_by_building_branch(
                natal, target.lunar.lunar_year, t->effective_target_year, t->month, target.effective_lunar_month,
                t->sequence, t->is_leap, t->building_branch, flow_month_palace_strategy,
                birth.effective_lunar_month, birth_hour_branch, &t->monthly);
  if (!run.step(monthly, "Ziwei monthly flow")) return run;
  if (!run.step(compute_daily_flow(natal, t->monthly, t->day, target.solar_pillars[2].stem, &t->daily),
                "Ziwei daily flow"))
    return run;
  if (!run.step(compute_hourly_flow_from_pillar(natal, t->daily, target.solar_pillars[3], t->rat_segment, &t->hourly),
                "Ziwei hourly flow"))
    return run;

  // Indexed by level: 0 is the decade and 4 the hour. deepest_level 0 builds only the decade
  // layer, and 4 builds all five.
  const LimitHeader* headers[kFlowLevelCount] = {&t->decade.header, &t->yearly.header, &t->monthly.header,
                                                 &t->daily.header, &t->hourly.header};
  // The handle form reads the natal chart in place and never checks the
  // tables: only validation makes a ValidatedTables, so a flow of five
  // layers validates nothing.
  const ValidatedTables& tables = self.context.validated_tables();
  // Layers go into the caller's new vector. When a step fails, set_flow raises before the swap, so
  // the chart keeps its old layers.
  for (std::uint8_t level = 0; level <= deepest_level; ++level)
    if (!run.step(append_flow_layer(natal, layers, headers[level], tables), "Ziwei flow layer")) return run;
  return run;
}

// The decade and small-limit records are nested dictionaries. effective_month and
// palace_month_index come from the monthly step, and everything else comes from the target record.
py::dict flow_result(const FlowTarget& t) {
  py::dict decade;
  set_int(decade, keys::index, t.decade.decade_index);
  set_int(decade, keys::start_age, t.decade.start_age);
  set_int(decade, keys::end_age, t.decade.end_age);
  set_int(decade, keys::start_year, t.decade.start_year);
  set_int(decade, keys::end_year, t.decade.end_year);
  set_bool(decade, keys::is_childhood, t.decade.is_childhood != 0);
  set_int(decade, keys::life_palace, t.decade.header.branch);
  py::dict small_limit;
  set_int(small_limit, keys::virtual_age, t.small_limit.virtual_age);
  set_int(small_limit, keys::stem, t.small_limit.stem);
  set_int(small_limit, keys::branch, t.small_limit.branch);

  py::dict out;
  set_int(out, keys::effective_birth_year, t.effective_birth_year);
  set_int(out, keys::effective_target_year, t.effective_target_year);
  set_int(out, keys::target_month, t.month);
  set_int(out, keys::target_effective_month, t.monthly.effective_month);
  set_int(out, keys::target_month_sequence, t.sequence);
  set_int(out, keys::target_month_name, t.month_name);
  set_int(out, keys::target_palace_month_index, t.monthly.palace_month_index);
  set_int(out, keys::target_month_building_branch, t.building_branch);
  set_int(out, keys::target_day, t.day);
  set_int(out, keys::target_hour_index, t.hour_index);
  set_int(out, keys::target_rat_hour_segment, t.rat_segment);
  set_bool(out, keys::target_month_is_leap, t.is_leap);
  set_item(out, keys::decade, decade);
  set_item(out, keys::small_limit, small_limit);
  return out;
}

py::dict set_flow(NativeZiweiChart& self, const py::dict& facts, const SplitJulianDate& instant_utc,
                  const CalendarDateTime& virtual_time, std::int32_t boundary, std::int32_t rat_hour_mode,
                  std::int32_t childhood_strategy, std::int32_t flow_month_palace_strategy,
                  std::int32_t deepest_level) {
  const ChartFacts& birth = self.chart.natal.facts;
  // Every argument is checked before the facts are read, and a target instant earlier than the
  // birth instant is refused.
  if (!is_zero_or_one(boundary) || !is_zero_or_one(childhood_strategy) ||
      !is_zero_or_one(flow_month_palace_strategy) || deepest_level < 0 || deepest_level > 4 ||
      earlier_than(instant_utc, birth.instant_utc))
    throw py::value_error("invalid Ziwei flow request");

  // The target is read with the natal gender and the chart's leap_month_strategy. Missing keys
  // raise KeyError and bad values raise ValueError.
  const ChartFacts target =
      read_facts(facts, instant_utc, virtual_time, self.chart.natal.gender, self.leap_month_strategy);
  const DictLookup lookup(facts);
  // Read here because it both feeds read_lunar_target and decides by_sequence below.
  const py::object building = lookup.optional(keys::lunar_month_building_branch);

  FlowTarget t;
  if (boundary == 1)
    read_lunar_target(lookup, birth, target, building, &t);
  else
    read_solar_target(birth, target, &t);
  t.hour_index = target.solar_pillars[3].branch;
  // Only the rat hour, branch 0, is split. With rat_hour_mode 0 it is segment 1. With any other
  // mode, virtual hour 23 gives 3 and other hours give 2.
  if (t.hour_index != 0)
    t.rat_segment = 0;
  else if (rat_hour_mode == 0)
    t.rat_segment = 1;
  else
    t.rat_segment = virtual_time.hour > 22 ? 3 : 2;

  // The year difference must not be negative, and staying below INT32_MAX lets compute_flow add 1
  // for the virtual age without overflow.
  const std::int64_t years = static_cast<std::int64_t>(t.effective_target_year) - t.effective_birth_year;
  if (years < 0 || years >= std::numeric_limits<std::int32_t>::max())
    throw py::value_error("flow target is before the Ziwei birth year");

  // by_sequence holds only for the lunar boundary with no building branch given. The solar
  // boundary always places the month by building branch.
  const bool by_sequence = boundary == 1 && building.is_none();
  std::vector<FlowLayer> layers;
  layers.reserve(kFlowLevelCount);
  FlowRun run;
  {
    // Every Python value has been read into target and t by now, so compute_flow touches only
    // engine data while the lock is released.
    py::gil_scoped_release unlocked;
    run = compute_flow(self, target, by_sequence, static_cast<std::uint8_t>(childhood_strategy),
                       static_cast<std::uint8_t>(flow_month_palace_strategy),
                       static_cast<std::uint8_t>(deepest_level), &t, &layers);
  }
  // The layers change only once every step succeeded, and only with the lock
  // held again.
  raise_for_status(run.status, run.label);
  // After the swap, the old layers sit in the local vector and are freed when set_flow returns.
  self.chart.layers.swap(layers);
  return flow_result(t);
}

// Only for reading before the first Python object is made: making one may
// run a finalizer that calls set_flow or truncate_flow, which frees the
// layer; so may anything that runs Python code.
const FlowLayer& layer_at(const NativeZiweiChart& self, std::int32_t level) {
  // Levels index the present layers, so after truncate_flow or a shallow set_flow, deeper levels
  // raise IndexError.
  if (level < 0 || static_cast<std::size_t>(level) >= self.chart.layers.size())
    throw py::index_error("flow layer is not present");
  return self.chart.layers[static_cast<std::size_t>(level)];
}

void truncate_flow(NativeZiweiChart& self, std::int32_t first_removed_level) {
  // A level from 0 through 4; truncate_flow_layers does the removal and reports its status.
  if (first_removed_level < 0 || first_removed_level > 4)
    throw py::value_error("first_removed_level must be a ZiweiFlowLevel");
  raise_for_status(truncate_flow_layers(&self.chart, static_cast<std::uint8_t>(first_removed_level)),
                   "ZiweiChart.truncate_flow");
}

int layer_star_position(const NativeZiweiChart& self, std::int32_t level, StarId star) {
  // A star with no position in the layer shows as -1.
  std::uint8_t branch = kNoPosition;
  raise_for_status(flow_star_position(layer_at(self, level), star, &branch), "ZiweiChart.flow_star_position");
  return branch != kNoPosition ? branch : -1;
}

py::dict flow_layer_summary(const NativeZiweiChart& self, std::int32_t level) {
  // Every field is copied into a local before the first dictionary is made, because making Python
  // objects may free the layer.
  const FlowLayer& layer = layer_at(self, level);
  const ZiweiFlowLevel layer_level = layer.level;
  const std::uint8_t life_branch = layer.life_branch;
  const std::uint8_t coordinate_stem = layer.coordinate_stem;
  const std::uint8_t coordinate_branch = layer.coordinate_branch;
  const SihuaStars transforms = layer.transforms;
  py::dict out;
  set_int(out, keys::level, layer_level);
  set_int(out, keys::life_palace, life_branch);
  set_int(out, keys::coordinate_stem, coordinate_stem);
  set_int(out, keys::coordinate_branch, coordinate_branch);
  set_item(out, keys::transforms, transforms_dict(transforms));
  return out;
}

py::list flow_palace_stars(const NativeZiweiChart& self, std::int32_t level, std::uint8_t branch) {
  const FlowLayer& layer = layer_at(self, level);
  // branch is a uint8_t argument, so pybind11 refuses negative or larger ints before this check
  // runs.
  if (branch >= 12) throw py::value_error("branch must be from 0 through 11");
  const DynamicBitset& stars = layer.flow_sets[branch];
  const DynamicBitset::Words words = stars.words();
  // The words are copied before star_id_list creates any Python object, because creating one may
  // free the layer's set.
  if (words.size() <= DynamicBitset::kInlineWords) {
    // Copied to the stack: no allocation for a catalog of up to 256 stars.
    std::uint64_t copy[DynamicBitset::kInlineWords];
    std::copy(words.begin(), words.end(), copy);
    return star_id_list(DynamicBitset::Words(copy, words.size()));
  }
  // A larger set is copied whole for the same reason.
  const DynamicBitset copy = stars;
  return star_id_list(copy);
}

}  // namespace

void bind_flow_methods(NatalChartClass& cls) {
  // By default the boundary is 1, which reads the lunar target, and deepest_level is 4, which
  // builds all five layers.
  cls.def("set_flow", &set_flow, py::arg("facts"), py::arg("instant_utc"), py::arg("virtual_time"),
          py::arg("boundary") = 1, py::arg("rat_hour_mode") = 0, py::arg("childhood_strategy") = 0,
          py::arg("flow_month_palace_strategy") = 0, py::arg("deepest_level") = 4)
      .def("truncate_flow", &truncate_flow)
      .def_property_readonly("flow_layer_count",
                             [](const NativeZiweiChart& self) { return static_cast<int>(self.chart.layers.size()); })
      .def("flow_star_position", &layer_star_position)
      .def("flow_layer_summary", &flow_layer_summary)
      .def("flow_palace_stars", &flow_palace_stars);
}

}  // namespace quaven::ziwei
