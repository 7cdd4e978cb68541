#include "ziwei_astrology/engine/flow_layer.h"

#include <utility>

#include "ziwei_astrology/engine/anchors.h"
#include "ziwei_astrology/engine/placement_table.h"
#include "ziwei_astrology/engine/status.h"

namespace quaven::ziwei {

namespace {

// What reading a layer's positions requires of it.
bool layer_header_valid(const FlowLayer& layer) {
  return layer.level < kFlowLevelCount && layer.coordinate_stem <= 9 && layer.coordinate_branch <= 11;
}

bool header_usable(const LimitHeader& header) {
  return header.level < kFlowLevelCount && header.stem <= 9 && header.branch <= 11 && header.palace_index <= 11;
}

// What place_flow_stars requires of the natal chart, checked before the
// tables themselves.
bool natal_usable(const NatalChart& natal, std::uint64_t tables_fingerprint) {
  return natal.body_branch <= 11 && natal.gender <= 1 && anchors_valid(natal.anchors) && natal.fingerprint != 0 &&
         natal.fingerprint == tables_fingerprint;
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

// init_flow_layer on a default layer where it is to stay, which may be the
// end of a layer list.
int start_flow_layer(ZiweiFlowLevel level, const Pillar& pillar, std::uint64_t fingerprint,
                     std::uint64_t star_count, const SihuaStars& transforms, FlowLayer* layer) {
  if (level >= kFlowLevelCount || fingerprint == 0 || pillar.stem > 9 || pillar.branch > 11) {
    return kStatusInvalidArgument;
  }
  for (StarId star : transforms) {
    if (star >= star_count) return kStatusInvalidArgument;
  }
  layer->fingerprint = fingerprint;
  layer->level = level;
  layer->life_branch = pillar.branch;
  layer->coordinate_branch = pillar.branch;
  layer->coordinate_stem = pillar.stem;
  for (DynamicBitset& set : layer->flow_sets) set.resize(star_count, false);
  layer->transforms = transforms;
  return kStatusOk;
}

// Steps 2-4 of place_flow_stars into *layer, for checked inputs and tables
// that passed validation. On failure *layer holds a partial layer.
int fill_flow_layer(ZiweiFlowLevel level, const Pillar& pillar, const NatalChart& natal,
                    const ZiweiCompiledTables& tables, FlowLayer* layer) {
  if (const int status = start_flow_layer(level, pillar, tables.fingerprint, tables.star_count,
                                          tables.sihua[pillar.stem], layer);
      status != kStatusOk) {
    return status;
  }
  // The inputs are resolved once for all the tables.
  const detail::InputValues inputs =
      detail::flow_input_values(pillar, natal.gender, &natal.anchors, natal.body_branch);
  for (const PlacementTable& table : tables.placements.flow) {
    std::uint8_t branch = 0;
    if (!detail::read_placement(table, inputs, &branch)) return kStatusInvalidArgument;
    layer->flow_sets[branch].set(table.star);
  }
  return kStatusOk;
}

int place_checked(ZiweiFlowLevel level, const Pillar& pillar, const NatalChart& natal,
                  const ZiweiCompiledTables& tables, FlowLayer* out) {
  FlowLayer layer;
  if (const int status = fill_flow_layer(level, pillar, natal, tables, &layer); status != kStatusOk) return status;
  *out = std::move(layer);
  return kStatusOk;
}

// The checks of push_flow_layer that come before the new layer itself:
// steps 1-4. The natal fingerprint is not 0 when true.
bool layers_accept_level(const NatalChart& natal, const std::vector<FlowLayer>& layers, ZiweiFlowLevel level) {
  if (natal.fingerprint == 0) return false;
  const std::size_t n = layers.size();
  if (n >= kFlowLevelCount || level != n) return false;
  const PalaceStarSets& natal_sets = natal.palace_sets;
  const std::uint64_t m = natal_sets[0].size();
  if (!detail::sets_disjoint(natal_sets, m)) return false;
  for (std::size_t j = 0; j < n; ++j) {
    if (!layer_consistent(layers[j], static_cast<ZiweiFlowLevel>(j), natal.fingerprint, m)) return false;
  }
  return true;
}

// Room for every level at once: a flow's list then grows only once.
void reserve_levels(std::vector<FlowLayer>* layers) {
  if (layers->capacity() < kFlowLevelCount) layers->reserve(kFlowLevelCount);
}

int push_checked(const NatalChart& natal, std::vector<FlowLayer>* layers, FlowLayer&& layer) {
  if (!layers_accept_level(natal, *layers, layer.level)) return kStatusInvalidArgument;
  const std::uint64_t m = natal.palace_sets[0].size();
  if (!layer_consistent(layer, static_cast<ZiweiFlowLevel>(layers->size()), natal.fingerprint, m)) {
    return kStatusInvalidArgument;
  }
  reserve_levels(layers);
  layers->push_back(std::move(layer));
  return kStatusOk;
}

// place_flow_stars and push_flow_layer in one, the layer built in its place
// at the end of the list and taken off again on any failure. The header is
// usable and the natal chart passed natal_usable for these tables, which
// passed validation.
int append_checked(const NatalChart& natal, std::vector<FlowLayer>* layers, const LimitHeader& header,
                   const ZiweiCompiledTables& tables) {
  if (!layers_accept_level(natal, *layers, header.level)) return kStatusInvalidArgument;
  const std::size_t n = layers->size();
  try {
    reserve_levels(layers);
    layers->emplace_back();
    FlowLayer& layer = layers->back();
    const int status = fill_flow_layer(header.level, Pillar{header.stem, header.branch}, natal, tables, &layer);
    if (status != kStatusOk ||
        !layer_consistent(layer, static_cast<ZiweiFlowLevel>(n), natal.fingerprint, natal.palace_sets[0].size())) {
      layers->pop_back();
      return status != kStatusOk ? status : kStatusInvalidArgument;
    }
    return kStatusOk;
  } catch (...) {
    if (layers->size() > n) layers->pop_back();
    return status_from_exception();
  }
}

// The tables to place by: null unless the natal chart carries their
// fingerprint and they pass their check (skipped when known valid).
const ZiweiCompiledTables* tables_for(const NatalChart& natal, detail::TableSource table_source) {
  const ZiweiCompiledTables* given = table_source.given();
  if (given == nullptr || !natal_usable(natal, given->fingerprint)) return nullptr;
  return table_source.usable();
}

// place_flow_stars for either form: the natal chart and the tables, then the
// pillar. Validated tables can't make a set throw, but nothing is let out if
// one ever does.
int place_guarded(ZiweiFlowLevel level, const Pillar& pillar, const NatalChart& natal,
                  detail::TableSource table_source, FlowLayer* out) {
  try {
    if (out == nullptr) return kStatusInvalidArgument;
    const ZiweiCompiledTables* tables = tables_for(natal, table_source);
    if (tables == nullptr) return kStatusInvalidArgument;
    if (pillar.stem > 9 || pillar.branch > 11) return kStatusInvalidArgument;
    return place_checked(level, pillar, natal, *tables, out);
  } catch (...) {
    return status_from_exception();
  }
}

// append_flow_layer for either form, in the order of place_flow_stars.
int append_from(const NatalChart& natal, std::vector<FlowLayer>* layers, const LimitHeader* header,
                detail::TableSource table_source) {
  if (layers == nullptr || header == nullptr || !header_usable(*header)) return kStatusInvalidArgument;
  const ZiweiCompiledTables* tables = tables_for(natal, table_source);
  if (tables == nullptr) return kStatusInvalidArgument;
  return append_checked(natal, layers, *header, *tables);
}

}  // namespace

int init_flow_layer(ZiweiFlowLevel level, const Pillar& pillar, std::uint64_t fingerprint,
                    std::uint64_t star_count, const SihuaStars& transforms, FlowLayer* out) {
  if (out == nullptr) return kStatusInvalidArgument;
  try {
    FlowLayer layer;
    if (const int status = start_flow_layer(level, pillar, fingerprint, star_count, transforms, &layer);
        status != kStatusOk) {
      return status;
    }
    *out = std::move(layer);
    return kStatusOk;
  } catch (...) {
    return status_from_exception();
  }
}

int place_flow_stars(ZiweiFlowLevel level, const Pillar& pillar, const NatalChart& natal,
                     const ZiweiCompiledTables& tables, FlowLayer* out) {
  return place_guarded(level, pillar, natal, detail::TableSource::unchecked(tables), out);
}

int place_flow_stars(ZiweiFlowLevel level, const Pillar& pillar, const NatalChart& natal,
                     const ValidatedTables& tables, FlowLayer* out) {
  return place_guarded(level, pillar, natal, detail::TableSource::of(tables), out);
}

int build_flow_layer(const LimitHeader& header, const NatalChart& natal, const ZiweiCompiledTables& tables,
                     FlowLayer* out) {
  if (!header_usable(header)) return kStatusInvalidArgument;
  return place_flow_stars(header.level, Pillar{header.stem, header.branch}, natal, tables, out);
}

int build_flow_layer(const LimitHeader& header, const NatalChart& natal, const ValidatedTables& tables,
                     FlowLayer* out) {
  if (!header_usable(header)) return kStatusInvalidArgument;
  return place_flow_stars(header.level, Pillar{header.stem, header.branch}, natal, tables, out);
}

int append_flow_layer(LayeredChart* chart, const LimitHeader* header, const ZiweiCompiledTables& tables) {
  if (chart == nullptr) return kStatusInvalidArgument;
  return append_from(chart->natal, &chart->layers, header, detail::TableSource::unchecked(tables));
}

int append_flow_layer(LayeredChart* chart, const LimitHeader* header, const ValidatedTables& tables) {
  if (chart == nullptr) return kStatusInvalidArgument;
  return append_from(chart->natal, &chart->layers, header, detail::TableSource::of(tables));
}

int append_flow_layer(const NatalChart& natal, std::vector<FlowLayer>* layers, const LimitHeader* header,
                      const ValidatedTables& tables) {
  return append_from(natal, layers, header, detail::TableSource::of(tables));
}

int push_flow_layer(LayeredChart* chart, FlowLayer layer) {
  if (chart == nullptr) return kStatusInvalidArgument;
  try {
    return push_checked(chart->natal, &chart->layers, std::move(layer));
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
  if (out == nullptr || !layer_header_valid(layer)) return kStatusInvalidArgument;
  return detail::positions_from_sets(layer.flow_sets, out);
}

int flow_star_position(const FlowLayer& layer, StarId star, std::uint8_t* out) noexcept {
  if (out == nullptr || !layer_header_valid(layer)) return kStatusInvalidArgument;
  return detail::position_in_sets(layer.flow_sets, star, out);
}

}  // namespace quaven::ziwei
