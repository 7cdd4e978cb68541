// The chart engine on small tables and facts built from the bytes: tables
// that fail validate_compiled_tables must be refused by every operation,
// valid ones must give charts, edits, flows and castings without a fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ziwei_astrology/engine/anchors.h"
#include "ziwei_astrology/engine/casting.h"
#include "ziwei_astrology/engine/casting_chart.h"
#include "ziwei_astrology/engine/compiled_tables.h"
#include "ziwei_astrology/engine/flow_layer.h"
#include "ziwei_astrology/engine/flow_limits.h"
#include "ziwei_astrology/engine/natal_chart.h"
#include "ziwei_astrology/engine/natal_edits.h"
#include "ziwei_astrology/engine/placement_table.h"
#include "ziwei_astrology/engine/star_registry.h"

namespace {

using namespace quaven::ziwei;

// Reads the input a byte at a time; zeros once it runs out.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // Once the input is used up, every read gives zero, so mostly takes its usual branch (0 < 240)
  // and below returns 0.
  std::uint8_t next() { return size_ == 0 ? 0 : (--size_, *data_++); }
  std::uint8_t below(unsigned n) { return static_cast<std::uint8_t>(next() % n); }
  // Mostly `usual`, now and then a raw byte.
  std::uint8_t mostly(std::uint8_t usual) {
    const std::uint8_t pick = next();
    // A pick from 240 to 255, 16 of the 256 byte values, swaps in a second raw byte; any other
    // pick keeps `usual`.
    return pick < 240 ? usual : next();
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// Builds one placement table for `star`, normally consistent: zero to two inputs from source codes
// 0..30, row-major strides, and a cell count equal to the product of the input radixes. Now and
// then a raw byte replaces the star id, one stride, the cell count or a cell, so validation also
// sees inconsistent tables.
PlacementTable fuzzed_table(Bytes& in, StarId star) {
  PlacementTable table;
  table.star = in.mostly(1) == 1 ? star : in.next();
  const int count = in.below(3);
  std::uint64_t cells = 1;
  for (int i = 0; i < count; ++i) table.inputs.push_back(static_cast<RuleInputSource>(in.below(31)));
  table.strides.assign(table.inputs.size(), 0);
  // Strides are filled from the last input backward: the last gets stride 1, and each earlier one
  // gets the product of the later radixes. For example, radixes 10 and 12 give strides 12 and 1
  // and 120 cells. A radix of 0 counts as 1, so the product never drops to zero.
  for (std::size_t j = table.inputs.size(); j-- > 0;) {
    table.strides[j] = cells;
    const std::uint64_t radix = input_source_radix(table.inputs[j]);
    cells *= radix == 0 ? 1 : radix;
  }
  // below(2) % size picks stride 0 or, with two inputs, stride 1.
  if (in.mostly(0) != 0 && !table.strides.empty()) table.strides[in.below(2) % table.strides.size()] = in.next();
  if (in.mostly(0) != 0) cells = in.next();
  table.positions.resize(cells);
  // Each cell is usually a branch 0..11 and now and then a raw byte.
  for (std::uint8_t& cell : table.positions) cell = in.mostly(0) == 0 ? in.below(12) : in.next();
  return table;
}

// Facts start plausible: even years from 1900 to 2410, month 1..13, day 1..30, and pillars whose
// branch has the stem's parity. Each mostly call can replace its field with a raw byte.
ChartFacts fuzzed_facts(Bytes& in) {
  ChartFacts facts;
  facts.gender = in.mostly(in.below(2));
  facts.lunar.lunar_year = 1900 + in.next() * 2;
  facts.lunar.lunar_month = in.mostly(static_cast<std::uint8_t>(1 + in.below(13)));
  facts.lunar.lunar_day = in.mostly(static_cast<std::uint8_t>(1 + in.below(30)));
  facts.lunar.lunar_is_leap = in.next() & 1;
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t stem = in.below(10);
    // below(6)*2 + stem%2 gives a branch of the stem's parity; for example, stem 3 and pick 4 give
    // branch 9.
    const std::uint8_t branch = in.mostly(static_cast<std::uint8_t>((in.below(6) * 2 + stem % 2) % 12));
    facts.solar_pillars[i] = Pillar{stem, branch};
    // The lunar pillar copies the solar one unless a raw byte is decoded by pillar_from_byte
    // instead.
    facts.lunar_pillars[i] = in.mostly(1) == 1 ? facts.solar_pillars[i] : pillar_from_byte(in.next());
  }
  // The effective year is the lunar year shifted by -1, 0 or +1.
  facts.effective_lunar_year = facts.lunar.lunar_year + in.below(3) - 1;
  facts.effective_lunar_month = in.mostly(static_cast<std::uint8_t>(1 + in.below(12)));
  facts.solar_day_from_previous_jie = in.mostly(static_cast<std::uint8_t>(1 + in.below(33)));
  return facts;
}

// The flow steps set_flow takes, each layer appended as it is built.
void run_flows(Bytes& in, const NatalChart& natal, const ZiweiCompiledTables& tables) {
  const std::int32_t birth_year = natal.facts.effective_lunar_year;
  // next() is 0..255, so the target year runs from 16 years before birth to 239 years after it,
  // and ages below one reach the flow functions.
  const std::int32_t target_year = birth_year + in.next() - 16;
  LayeredChart layered;
  layered.natal = natal;
  DecadeFlow decade;
  // Each later flow is computed from an earlier one (monthly feeds daily, daily feeds hourly), so
  // a failure ends the run. The small limit's status is ignored because no later step reads it.
  if (compute_decade_flow(natal, birth_year, target_year, in.below(3), &decade) != 0) return;
  SmallLimit small;
  (void)compute_small_limit(natal, natal.facts.solar_pillars[0].branch, target_year - birth_year + 1, &small);
  YearlyFlow yearly;
  if (compute_yearly_flow(natal, target_year, &yearly) != 0) return;
  MonthlyFlow monthly;
  const std::uint8_t month = static_cast<std::uint8_t>(1 + in.below(13));
  if (compute_monthly_flow_by_sequence(natal, target_year, month, in.below(14), in.next() & 1,
                                       natal.facts.effective_lunar_month, natal.facts.lunar_pillars[3].branch,
                                       &monthly) != 0)
    return;
  DailyFlow daily;
  if (compute_daily_flow(natal, monthly, static_cast<std::uint8_t>(1 + in.below(31)), in.below(11), &daily) != 0)
    return;
  HourlyFlow hourly;
  if (compute_hourly_flow_from_pillar(natal, daily, pillar_from_byte(in.next()), in.below(3), &hourly) != 0) return;
  // Layers are appended from decade down to hour, and the first refusal stops appending, so the
  // layered chart holds a leading run of the five.
  const LimitHeader* headers[] = {&decade.header, &yearly.header, &monthly.header, &daily.header, &hourly.header};
  for (const LimitHeader* header : headers)
    if (append_flow_layer(&layered, header, tables) != 0) break;
  std::vector<std::uint8_t> positions;
  // Every appended layer is read back, and then the stack is truncated to a count from 0 to 5.
  for (const FlowLayer& layer : layered.layers) (void)flow_star_positions(layer, &positions);
  (void)truncate_flow_layers(&layered, in.below(6));
}

// Runs the natal path in order: anchors from fuzzed facts and options, the chart and its
// positions, an edit with fuzzed overrides, then a palace shift and reset of that edit. The flows
// always run on the unedited chart.
void run_natal(Bytes& in, const ZiweiCompiledTables& tables) {
  const ChartFacts facts = fuzzed_facts(in);
  ChartOptions options;
  options.wu_hu_dun_boundary = in.mostly(in.below(2));
  options.sihua_boundary = in.mostly(in.below(2));
  options.body_master_boundary = in.mostly(in.below(2));
  options.chart_mode = in.mostly(in.below(3));
  ZiweiAnchors anchors{};
  std::uint8_t body = 0;
  if (compute_anchors(facts, options, &anchors, &body) != 0) return;
  NatalChart natal;
  if (create_natal_chart(facts, anchors, body, options, tables, &natal) != 0) return;
  std::vector<std::uint8_t> positions;
  (void)star_positions(natal, &positions);
  ZiweiOverrides overrides;
  // Each override is usually -1, which leaves the field unchanged; otherwise it is a small drawn
  // value, such as 0..13 for the month.
  overrides.year_stem = in.mostly(0xFF) == 0xFF ? -1 : in.below(11);
  overrides.month = in.mostly(0xFF) == 0xFF ? -1 : in.below(14);
  overrides.day = in.mostly(0xFF) == 0xFF ? -1 : in.below(32);
  overrides.hour_branch = in.mostly(0xFF) == 0xFF ? -1 : in.below(13);
  overrides.update_bureau = in.mostly(0xFF) == 0xFF ? -1 : in.below(3);
  NatalChart edited;
  if (modify_natal_chart(natal, overrides, options, tables, &edited) == 0) {
    NatalChart shifted, reset;
    // The shift is a raw byte minus 128, so from -128 to 127.
    if (shift_natal_life_palace(edited, in.next() - 128, &shifted) == 0) (void)reset_natal_chart(shifted, &reset);
  }
  run_flows(in, natal, tables);
}

void run_casting(Bytes& in, const ZiweiCompiledTables& tables) {
  // Three bytes form a 24-bit number reduced modulo 270000, so every number from 0 to 269999 is
  // reachable.
  const std::uint32_t number = (std::uint32_t{in.next()} << 16 | std::uint32_t{in.next()} << 8 | in.next()) % 270000;
  CastingChart chart;
  if (cast_from_number(number, in.mostly(0), in.mostly(in.below(3)), tables, &chart) != 0) return;
  ZiweiOverrides overrides;
  overrides.day = in.mostly(0xFF) == 0xFF ? -1 : in.below(32);
  overrides.update_bureau = in.mostly(0xFF) == 0xFF ? -1 : in.below(3);
  CastingChart edited, shifted, reset;
  if (modify_casting_chart(chart, overrides, tables, &edited) == 0 &&
      shift_casting_life_palace(edited, in.next() - 128, &shifted) == 0)
    (void)reset_casting_chart(shifted, &reset);
}

}  // namespace

// Builds a registry of one to six stars and tables that match it unless raw bytes step in.
// Flipping a natal flag, or routing a table to the other list, makes the tables disagree with the
// registry.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  StarRegistry registry;
  const int star_count = 1 + in.below(6);
  for (int i = 0; i < star_count; ++i)
    registry.add_star("s" + std::to_string(i), static_cast<StarCategory>(in.below(6)), in.below(4) != 0);

  ZiweiCompiledTables tables;
  tables.table_version = in.mostly(static_cast<std::uint8_t>(kCompiledTablesVersion));
  tables.star_count = in.mostly(static_cast<std::uint8_t>(star_count));
  for (const StarEntry& star : registry.entries()) {
    tables.is_natal.push_back(star.is_natal ? 1 : 0);
    if (star.is_natal) ++tables.natal_count;
  }
  // Flipping one flag makes is_natal disagree with the registry, while natal_count keeps the
  // registry's count.
  if (in.mostly(0) != 0) tables.is_natal[in.below(star_count)] ^= 1;
  for (StarId id = 0; id < star_count; ++id) {
    // A table goes to the natal list when the possibly flipped flag says so, unless a raw byte
    // decides instead.
    const bool natal = in.mostly(tables.is_natal[id]) != 0;
    (natal ? tables.placements.natal : tables.placements.flow).push_back(fuzzed_table(in, id));
  }
  tables.brightness.resize(static_cast<std::size_t>(star_count));
  for (BrightnessRow& row : tables.brightness)
    for (std::int8_t& level : row) level = static_cast<std::int8_t>(in.mostly(static_cast<std::uint8_t>(in.below(8) - 1)));
  for (SihuaStars& stars : tables.sihua)
    for (StarId& star : stars) star = in.mostly(in.below(static_cast<unsigned>(star_count)));
  tables.masters.has_masters = in.below(2);
  tables.masters.life_source = in.mostly(in.below(4));
  tables.masters.body_source = in.mostly(in.below(4));
  for (StarId& star : tables.masters.life) star = in.mostly(in.below(static_cast<unsigned>(star_count)));
  for (StarId& star : tables.masters.body) star = in.mostly(in.below(static_cast<unsigned>(star_count)));
  // The fingerprint is taken after every field is set, so it agrees with the tables as built,
  // whatever they hold.
  tables.fingerprint = compiled_tables_fingerprint(tables, registry.fingerprint());

  const bool valid = validate_compiled_tables(tables, static_cast<std::uint64_t>(star_count));
  // Validation and the registry match must agree on every input; any disagreement traps.
  if (tables_match_registry(tables, registry) != valid) __builtin_trap();
  if (!valid) {
    // Invalid tables must be refused, never read.
    CastingChart chart;
    // Casting number 0 with gender 0 and mode 0 is the probe, and on invalid tables it must fail.
    if (cast_from_number(0, 0, 0, tables, &chart) == 0) __builtin_trap();
    return 0;
  }
  // The natal and casting runs share the remaining bytes, in that order.
  run_natal(in, tables);
  run_casting(in, tables);
  return 0;
}
