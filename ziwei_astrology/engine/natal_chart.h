// The computed birth chart: facts, anchors, the natal stars of each palace,
// the birth-year transformations with a mask per star, and the masters. Built
// by create_natal_chart, derived by the edits, read by the flows. Immutable
// once built; a plain value whose copies share the root chart.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "ziwei_astrology/engine/anchors.h"
#include "ziwei_astrology/engine/chart_facts.h"
#include "ziwei_astrology/engine/compiled_tables.h"
#include "ziwei_astrology/engine/dynamic_bitset.h"
#include "ziwei_astrology/engine/omitted_placement.h"
#include "ziwei_astrology/engine/placement_table.h"
#include "ziwei_astrology/engine/star_registry.h"

namespace quaven::ziwei {

// Transformation marks of one star:
//   bits 0..3   the birth year makes it lu, quan, ke, ji
//   bits 4..7   the stem of its own palace does
//   bits 8..11  the stem of the opposite palace (branch + 6) does
// Bits 12..15 are never set. A mark is a bit number 0..11.
using TransformMask = std::uint16_t;
constexpr std::uint8_t kMarkYear = 0;
constexpr std::uint8_t kMarkOwnPalace = 4;
constexpr std::uint8_t kMarkOppositePalace = 8;
constexpr std::uint8_t kMarkBound = 12;  // every mark is below it

// Branch of a star that stands in no palace, in position lists.
constexpr std::uint8_t kNoPosition = 0xFF;

struct NatalChart {
  std::shared_ptr<const NatalChart> root;  // null in a root chart
  ZiweiOverrides overrides;                // merged by edits; update_bureau member stays -1
  std::uint8_t update_bureau = 0;          // 1 when the last edit asked for a new bureau
  std::uint8_t life_palace_shift = 0;      // 0..11
  std::vector<OmittedPlacement> omitted;   // empty in a root chart
  ChartFacts facts;
  std::uint64_t fingerprint = 0;  // of the tables the chart was built with
  ZiweiAnchors anchors{};
  std::uint8_t body_branch = 0;
  std::uint8_t gender = 0;
  StarId life_master = kNoStar;
  StarId body_master = kNoStar;
  std::array<std::uint8_t, 12> palace_stems{};  // by branch
  PalaceStarSets palace_sets;                   // by branch, star_count bits each
  std::uint8_t year_transform_stem = 0;
  SihuaStars year_sihua{};             // lu, quan, ke, ji of year_transform_stem
  std::vector<TransformMask> masks;    // by StarId, one per star of the tables

  // 0 for an id beyond the masks.
  TransformMask transform_mask(StarId star) const noexcept;
  // False for a mark above 11 or an id beyond the masks.
  bool has_transform(std::uint8_t mark, StarId star) const noexcept;
};

// Builds a root chart from the facts and the anchors and body branch that
// compute_anchors produced for them. Every natal table must evaluate. On
// failure *out is untouched.
int create_natal_chart(const ChartFacts& facts, const ZiweiAnchors& anchors, std::uint8_t body_branch,
                       const ChartOptions& options, const ZiweiCompiledTables& tables, NatalChart* out);
// The same over tables that validation already passed: no table check, -1
// for an empty handle.
int create_natal_chart(const ChartFacts& facts, const ZiweiAnchors& anchors, std::uint8_t body_branch,
                       const ChartOptions& options, const ValidatedTables& tables, NatalChart* out);

// Replaces *masks with one mask per star of the tables: the birth-year marks
// of year_sihua, then the marks each palace's own stem and its opposite
// palace's stem give the stars standing in it. palace_stems holds twelve
// stems by branch; a stem above 9 and a star beyond its set's size mark
// nothing. -1 for a null argument, -2 out of memory; on failure *masks is
// untouched.
int compute_transform_masks(const PalaceStarSets& palace_sets, const std::uint8_t* palace_stems,
                            const SihuaStars& year_sihua, const ZiweiCompiledTables& tables,
                            std::vector<TransformMask>* masks);

// The branch of every star, kNoPosition for a star in no palace. -1 when the
// twelve sets differ in size or a star stands in two of them.
int star_positions(const NatalChart& chart, std::vector<std::uint8_t>* out);

// The branch of one star, kNoPosition for a star in no palace or an id
// beyond the chart, without building every star's: -1 when the twelve sets
// differ in size or this star stands in two of them.
int star_position(const NatalChart& chart, StarId star, std::uint8_t* out) noexcept;

// The pillar input the chart stands for: the root's lunar year pillar,
// effective lunar month, lunar day and lunar hour branch, each replaced by
// the chart's own override where it has one.
ChartInput effective_input(const NatalChart& chart);

}  // namespace quaven::ziwei
