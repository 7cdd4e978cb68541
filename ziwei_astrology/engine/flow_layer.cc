#include "ziwei_astrology/engine/flow_layer.h"

#include <utility>

#include "ziwei_astrology/engine/anchors.h"
#include "ziwei_astrology/engine/placement_table.h"
#include "ziwei_astrology/engine/status.h"

namespace quaven::ziwei {

namespace {

bool header_usable(const LimitHeader& header) {
  return header.level < kFlowLevelCount && header.stem <= 9 && header.branch <= 11 && header.palace_index <= 11;
}

// What push_flow_layer requires of a layer at position `level` of a chart
// whose natal sets have `star_count` bits.
bool layer_consistent(const FlowLayer& layer, ZiweiFlowLevel level, std::uint64_t fingerprint,
                      std::uint64_t star_count) {
  if (layer.level != level || layer.life_branch > 11 || layer.coordinate_stem > 9 ||
      layer.coordinate_branch > 11 || layer.life_branch != layer.coordinate_branch ||
      layer.fingerprint != fingerprint) {
    return false;
  }
  for (StarId star : layer.transforms) {
    if (star >= star_count) return false;
  }
  return star_sets_disjoint(layer.flow_sets, star_count);
}

int place(ZiweiFlowLevel level, const Pillar& pillar, const NatalChart& natal, const ZiweiCompiledTables& tables,
          FlowLayer* out) {
  if (out == nullptr || natal.body_branch > 11 || natal.gender > 1 || !anchors_valid(natal.anchors) ||
      natal.fingerprint == 0 || natal.fingerprint != tables.fingerprint) {
    return kStatusInvalidArgument;
  }
  if (!validate_compiled_tables(tables, tables.star_count)) return kStatusInvalidArgument;
  if (pillar.stem > 9 || pillar.branch > 11) return kStatusInvalidArgument;

  FlowLayer layer;
  if (const int status = init_flow_layer(level, pillar, tables.fingerprint, tables.star_count,
                                         tables.sihua[pillar.stem], &layer);
      status != kStatusOk) {
    return status;
  }
  for (const PlacementTable& table : tables.placements.flow) {
    std::uint8_t branch = 0;
    if (!evaluate_flow_placement(table, pillar, natal.gender, &branch, &natal.anchors, natal.body_branch)) {
      return kStatusInvalidArgument;
    }
    layer.flow_sets[branch].set(table.star);
  }
  *out = std::move(layer);
  return kStatusOk;
}

int push(LayeredChart* chart, FlowLayer&& layer) {
  if (chart == nullptr || chart->natal.fingerprint == 0) return kStatusInvalidArgument;
  const std::size_t n = chart->layers.size();
  if (n >= kFlowLevelCount || layer.level != n) return kStatusInvalidArgument;

  const PalaceStarSets& natal_sets = chart->natal.palace_sets;
  const std::uint64_t m = natal_sets[0].size();
  if (!detail::sets_disjoint(natal_sets, m)) return kStatusInvalidArgument;

  const std::uint64_t fingerprint = chart->natal.fingerprint;
  for (std::size_t j = 0; j < n; ++j) {
    if (!layer_consistent(chart->layers[j], static_cast<ZiweiFlowLevel>(j), fingerprint, m)) {
      return kStatusInvalidArgument;
    }
  }
  if (!layer_consistent(layer, static_cast<ZiweiFlowLevel>(n), fingerprint, m)) return kStatusInvalidArgument;

  chart->layers.push_back(std::move(layer));
  return kStatusOk;
}

}  // namespace

int init_flow_layer(ZiweiFlowLevel level, const Pillar& pillar, std::uint64_t fingerprint,
                    std::uint64_t star_count, const SihuaStars& transforms, FlowLayer* out) {
  if (level >= kFlowLevelCount || out == nullptr || fingerprint == 0 || pillar.stem > 9 || pillar.branch > 11) {
    return kStatusInvalidArgument;
  }
  for (StarId star : transforms) {
    if (star >= star_count) return kStatusInvalidArgument;
  }
  try {
    FlowLayer layer;
    layer.fingerprint = fingerprint;
    layer.level = level;
    layer.life_branch = pillar.branch;
    layer.coordinate_branch = pillar.branch;
    layer.coordinate_stem = pillar.stem;
    // Built whole: one allocation and fill each, where resize inserts.
    for (DynamicBitset& set : layer.flow_sets) set = DynamicBitset(star_count, false);
    layer.transforms = transforms;
    *out = std::move(layer);
    return kStatusOk;
  } catch (...) {
    return status_from_exception();
  }
}

int place_flow_stars(ZiweiFlowLevel level, const Pillar& pillar, const NatalChart& natal,
                     const ZiweiCompiledTables& tables, FlowLayer* out) {
  // Validated tables can't make a set throw, but nothing is let out if one
  // ever does.
  try {
    return place(level, pillar, natal, tables, out);
  } catch (...) {
    return status_from_exception();
  }
}

int build_flow_layer(const LimitHeader& header, const NatalChart& natal, const ZiweiCompiledTables& tables,
                     FlowLayer* out) {
  if (!header_usable(header)) return kStatusInvalidArgument;
  return place_flow_stars(header.level, Pillar{header.stem, header.branch}, natal, tables, out);
}

int append_flow_layer(LayeredChart* chart, const LimitHeader* header, const ZiweiCompiledTables& tables) {
  if (chart == nullptr || header == nullptr || !header_usable(*header)) return kStatusInvalidArgument;
  FlowLayer layer;
  if (const int status =
          place_flow_stars(header->level, Pillar{header->stem, header->branch}, chart->natal, tables, &layer);
      status != kStatusOk) {
    return status;
  }
  return push_flow_layer(chart, std::move(layer));
}

int push_flow_layer(LayeredChart* chart, FlowLayer layer) {
  try {
    return push(chart, std::move(layer));
  } catch (...) {
    return status_from_exception();
  }
}

bool star_sets_disjoint(const FlowStarSets& sets, std::uint64_t count) noexcept {
  return detail::sets_disjoint(sets, count);
}

int truncate_flow_layers(LayeredChart* chart, std::uint8_t first_removed_level) {
  if (chart == nullptr || first_removed_level >= kFlowLevelCount) return kStatusInvalidArgument;
  while (chart->layers.size() > first_removed_level) chart->layers.pop_back();
  return kStatusOk;
}

int flow_star_positions(const FlowLayer& layer, std::vector<std::uint8_t>* out) {
  if (out == nullptr || layer.level >= kFlowLevelCount || layer.coordinate_stem > 9 ||
      layer.coordinate_branch > 11) {
    return kStatusInvalidArgument;
  }
  return detail::positions_from_sets(layer.flow_sets, out);
}

}  // namespace quaven::ziwei
