// Flow layers: the flow stars one limit brings into a natal chart, placed by
// the flow tables with the limit's coordinate pillar, with the four
// transformations of the coordinate stem. A LayeredChart holds a natal chart
// with its layers, always levels 0..n-1 without a gap.
#pragma once

#include <cstdint>
#include <vector>

#include "ziwei_astrology/engine/chart_facts.h"
#include "ziwei_astrology/engine/compiled_tables.h"
#include "ziwei_astrology/engine/dynamic_bitset.h"
#include "ziwei_astrology/engine/flow_limits.h"
#include "ziwei_astrology/engine/natal_chart.h"

namespace quaven::ziwei {

struct FlowLayer {
  std::uint64_t fingerprint = 0;  // of the tables; equal to the natal chart's
  ZiweiFlowLevel level = 0;
  std::uint8_t life_branch = 0;  // always equal to coordinate_branch
  std::uint8_t coordinate_stem = 0;
  std::uint8_t coordinate_branch = 0;
  FlowStarSets flow_sets;   // by branch, star_count bits each
  SihuaStars transforms{};  // lu, quan, ke, ji of coordinate_stem
};

struct LayeredChart {
  NatalChart natal;
  std::vector<FlowLayer> layers;  // layer i has level i; at most five
};

// An empty layer for the pillar: star sets of star_count bits, all clear.
int init_flow_layer(ZiweiFlowLevel level, const Pillar& pillar, std::uint64_t fingerprint,
                    std::uint64_t star_count, const SihuaStars& transforms, FlowLayer* out);

// Builds the layer of `pillar` on top of `natal`: every flow table evaluated
// with the pillar as the year inputs and the natal anchors, body branch and
// gender for the rest.
int place_flow_stars(ZiweiFlowLevel level, const Pillar& pillar, const NatalChart& natal,
                     const ZiweiCompiledTables& tables, FlowLayer* out);

// place_flow_stars for a limit's header; appends nothing.
int build_flow_layer(const LimitHeader& header, const NatalChart& natal, const ZiweiCompiledTables& tables,
                     FlowLayer* out);

// Builds the layer of `header` on the chart's natal chart and pushes it,
// with the outcome of place_flow_stars followed by push_flow_layer. The
// layer is built in its place at the end of the list.
int append_flow_layer(LayeredChart* chart, const LimitHeader* header, const ZiweiCompiledTables& tables);

// The handle forms of the three: tables that validation already passed,
// so no table check; -1 for an empty handle. Every other check stays.
int place_flow_stars(ZiweiFlowLevel level, const Pillar& pillar, const NatalChart& natal,
                     const ValidatedTables& tables, FlowLayer* out);
int build_flow_layer(const LimitHeader& header, const NatalChart& natal, const ValidatedTables& tables,
                     FlowLayer* out);
int append_flow_layer(LayeredChart* chart, const LimitHeader* header, const ValidatedTables& tables);

// append_flow_layer on a layer list kept apart from its natal chart, which
// is only read: a flow can build its new list without a copy of the chart.
// On failure *layers is unchanged.
int append_flow_layer(const NatalChart& natal, std::vector<FlowLayer>* layers, const LimitHeader* header,
                      const ValidatedTables& tables);

// Appends `layer` as the next level after checking the natal chart, every
// layer already held and the new one; on failure the chart is unchanged.
int push_flow_layer(LayeredChart* chart, FlowLayer layer);

// True when each of the twelve sets has exactly `count` bits and no position
// is set in two of them.
bool star_sets_disjoint(const FlowStarSets& sets, std::uint64_t count) noexcept;

// Removes every layer at first_removed_level and above.
int truncate_flow_layers(LayeredChart* chart, std::uint8_t first_removed_level);

// The branch of every star in the layer, kNoPosition for none.
int flow_star_positions(const FlowLayer& layer, std::vector<std::uint8_t>* out);

// The branch of one star in the layer, kNoPosition for none, without
// building every star's; -1 where flow_star_positions refuses the layer
// (for two branches, only when they hold this star).
int flow_star_position(const FlowLayer& layer, StarId star, std::uint8_t* out) noexcept;

}  // namespace quaven::ziwei
