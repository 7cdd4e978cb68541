// The core of a chart built from a pillar input (year pillar, month, day,
// hour branch) rather than from a moment of birth: its frame, the natal
// stars the input determines, the year transformations with their masks and
// the masters. Stars whose tables need an input the pillar input does not
// determine are left unplaced and listed, never guessed. Casting, the casting
// chart edit and the natal chart edit all build through here.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ziwei_astrology/engine/anchors.h"
#include "ziwei_astrology/engine/chart_facts.h"
#include "ziwei_astrology/engine/compiled_tables.h"
#include "ziwei_astrology/engine/dynamic_bitset.h"
#include "ziwei_astrology/engine/natal_chart.h"
#include "ziwei_astrology/engine/omitted_placement.h"
#include "ziwei_astrology/engine/placement_table.h"
#include "ziwei_astrology/engine/star_registry.h"
#include "ziwei_astrology/engine/status.h"

namespace quaven::ziwei {

struct ChartCore {
  std::uint64_t fingerprint = 0;  // of the tables the core was built from
  ChartInput input;
  CastingAnchors anchors{};  // meaningless until built
  std::uint8_t gender = 0;
  StarId life_master = kNoStar;
  StarId body_master = kNoStar;
  std::uint8_t year_transform_stem = 0;
  SihuaStars year_sihua{};  // lu, quan, ke, ji of year_transform_stem
  PalaceStarSets palace_sets;
  std::vector<std::uint8_t> positions;  // branch by StarId, kNoPosition when not placed
  std::vector<TransformMask> masks;     // by StarId
  std::vector<OmittedPlacement> omitted;  // in natal table order
};

// Builds a core from `input`. A field of `overrides` other than -1 marks the
// matching input field as overridden; with a `root`, fields that are not
// overridden take the root's values. `anchor_source`, when given, supplies
// the life and body branches read as placement inputs; `bureau_override`,
// when given, is the bureau the frame uses. On success *out is replaced;
// on failure it is untouched. The handle form skips the table check; an
// empty handle gives -1.
int build_chart_core(const ChartInput& input, const ZiweiOverrides& overrides, std::uint8_t gender,
                     const ChartOptions& options, const ZiweiCompiledTables& tables, const NatalChart* root,
                     const CastingAnchors* anchor_source, const std::uint8_t* bureau_override, ChartCore* out);
int build_chart_core(const ChartInput& input, const ZiweiOverrides& overrides, std::uint8_t gender,
                     const ChartOptions& options, const ValidatedTables& tables, const NatalChart* root,
                     const CastingAnchors* anchor_source, const std::uint8_t* bureau_override, ChartCore* out);

// The core of a casting: casting options with `chart_mode`, every input field
// counted as given, no root and no anchor source.
int build_casting_core(const ChartInput& input, std::uint8_t gender, std::uint8_t chart_mode,
                       const ZiweiCompiledTables& tables, ChartCore* out, const std::uint8_t* bureau_override);
int build_casting_core(const ChartInput& input, std::uint8_t gender, std::uint8_t chart_mode,
                       const ValidatedTables& tables, ChartCore* out, const std::uint8_t* bureau_override);

namespace detail {

// What both public forms of each call.
int build_chart_core(const ChartInput& input, const ZiweiOverrides& overrides, std::uint8_t gender,
                     const ChartOptions& options, TableSource tables, const NatalChart* root,
                     const CastingAnchors* anchor_source, const std::uint8_t* bureau_override, ChartCore* out);

// `anchor_source`, when given, supplies anchor.life and anchor.body (a casting
// edit reads its root's frame).
int build_casting_core(const ChartInput& input, std::uint8_t gender, std::uint8_t chart_mode, TableSource tables,
                       ChartCore* out, const std::uint8_t* bureau_override,
                       const CastingAnchors* anchor_source = nullptr);

// Value of each input source while a core is built; -1 where the pillar
// input determines none.
using InputValueTable = std::array<std::int32_t, kRuleInputSourceCount>;

// Fills the table for a build whose frame is already computed. `frame` is
// the core's anchors.
void fill_input_values(const ChartInput& input, const ZiweiOverrides& overrides, std::uint8_t gender,
                       const NatalChart* root, const CastingAnchors* anchor_source,
                       const CastingAnchors& frame, InputValueTable* values);

}  // namespace detail

}  // namespace quaven::ziwei
