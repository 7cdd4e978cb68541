/*
 * Builds a root natal chart from checked inputs. It derives the twelve palace stems from a
 * boundary year stem and places each natal star by evaluating its placement table into a
 * per-branch bitset. It then takes the birth-year sihua, computes one transformation mask per
 * star, and reads the life and body masters when the tables carry them. Both public
 * create_natal_chart overloads funnel through create_guarded and differ only in how the tables are
 * vetted. The detail helpers read star positions back out of the twelve sets and reject a star
 * that stands in two palaces.
 */
#include "ziwei_astrology/engine/natal_chart.h"

#include <bitset>
#include <utility>

#include "ziwei_astrology/engine/edit_helpers.h"
#include "ziwei_astrology/engine/status.h"

namespace quaven::ziwei {

namespace {

// The slots run lu, quan, ke, ji, so slot k becomes mark base + k in every mask group.
constexpr std::uint8_t kSihuaSlots = 4;

// A flag of 1 takes the lunar pillar stem and anything else the solar one; natal_inputs_valid has
// already limited the flags to 0 or 1.
std::uint8_t boundary_year_stem(const ZiweiAnchors& anchors, std::uint8_t lunar_boundary) {
  return lunar_boundary == 1 ? anchors[anchor::kLunarPillars] : anchors[anchor::kSolarPillars];
}

// The branch a master table is read at.
std::uint8_t master_branch(const ZiweiAnchors& anchors, MasterSource source, std::uint8_t body_master_boundary) {
  // body_master_boundary chooses between lunar and solar year branch for both the life and the
  // body lookup, and an unknown source falls back to the solar year branch.
  switch (source) {
    case kMasterByLifeBranch:
      return anchors[anchor::kPalaces];
    case kMasterByBoundaryYearBranch:
      return body_master_boundary == 1 ? anchors[anchor::kLunarPillars + 1] : anchors[anchor::kSolarPillars + 1];
    case kMasterByLunarYearBranch:
      return anchors[anchor::kLunarPillars + 1];
    default:
      return anchors[anchor::kSolarPillars + 1];
  }
}

// Index of the lowest set bit of a non-zero word.
std::uint64_t lowest_bit(std::uint64_t bits) {
  // bits & (~bits + 1) isolates the lowest set bit, and subtracting 1 leaves the bits below it.
  // For example, 0b1000 gives 0b0111, whose count of 3 is the index.
  return std::bitset<64>((bits & (~bits + 1)) - 1).count();
}

// Membership read straight from the words: the masks test 96 stars per chart.
bool set_contains(const DynamicBitset& set, StarId star) {
  const DynamicBitset::Words words = set.words();
  // Checking the word count as well as the size makes a set with fewer words than its size implies
  // read as empty rather than out of range. Star 70 reads word 1, bit 6.
  return star < set.size() && star / 64u < words.size() && ((words[star / 64u] >> (star % 64u)) & 1u) != 0;
}

// The checks on the chart's inputs, made before the tables are looked at.
bool natal_inputs_valid(const ChartFacts& facts, const ZiweiAnchors& anchors, std::uint8_t body_branch,
                        const ChartOptions& options, const NatalChart* out) {
  // These checks run before any table is consulted, so bad input fails cheaply.
  if (out == nullptr || !anchors_valid(anchors) || body_branch > 11 || facts.gender > 1) return false;
  return options.wu_hu_dun_boundary <= 1 && options.sihua_boundary <= 1 && options.body_master_boundary <= 1;
}

// The chart of checked inputs over tables that passed validation.
int build_natal_chart(const ChartFacts& facts, const ZiweiAnchors& anchors, std::uint8_t body_branch,
                      const ChartOptions& options, const ZiweiCompiledTables& tables, NatalChart* out) {
  // The chart is assembled in a local and moved into *out only on success, which keeps *out
  // untouched on every failure path.
  NatalChart chart;
  chart.facts = facts;
  chart.anchors = anchors;
  chart.body_branch = body_branch;
  chart.gender = facts.gender;
  chart.fingerprint = tables.fingerprint;
  chart.life_master = kNoStar;
  chart.body_master = kNoStar;

  if (palace_stems_for_year_stem(boundary_year_stem(anchors, options.wu_hu_dun_boundary),
                                 chart.palace_stems.data()) != kStatusOk) {
    return kStatusInvalidArgument;
  }

  // Sizing every set to the table's star count first keeps set(table.star) and the later size
  // comparisons consistent.
  for (DynamicBitset& set : chart.palace_sets) set.resize(tables.star_count, false);
  // The inputs are resolved once for all the tables.
  const detail::InputValues inputs = detail::natal_input_values(facts, anchors, body_branch);
  for (const PlacementTable& table : tables.placements.natal) {
    std::uint8_t branch = 0;
    // Each table yields one branch. A star whose tables give two different branches ends up in two
    // sets, which the position readers reject.
    if (!detail::read_placement(table, inputs, &branch)) return kStatusInvalidArgument;
    chart.palace_sets[branch].set(table.star);
  }

  // sihua_boundary is independent of wu_hu_dun_boundary, so the transformation stem may come from
  // a different pillar than the palace stems did.
  chart.year_transform_stem = boundary_year_stem(anchors, options.sihua_boundary);
  chart.year_sihua = tables.sihua[chart.year_transform_stem];

  if (const int status = compute_transform_masks(chart.palace_sets, chart.palace_stems.data(), chart.year_sihua,
                                                 tables, &chart.masks);
      status != kStatusOk) {
    return status;
  }

  const MasterTable& masters = tables.masters;
  // Without masters, both fields keep the kNoStar set above.
  if (masters.has_masters == 1) {
    chart.life_master = masters.life[master_branch(anchors, masters.life_source, options.body_master_boundary)];
    chart.body_master = masters.body[master_branch(anchors, masters.body_source, options.body_master_boundary)];
  }

  *out = std::move(chart);
  return kStatusOk;
}

// Both forms: the inputs, then the tables (checked unless known valid).
int create_guarded(const ChartFacts& facts, const ZiweiAnchors& anchors, std::uint8_t body_branch,
                   const ChartOptions& options, detail::TableSource table_source, NatalChart* out) {
  try {
    // Inputs are checked before usable() is asked for the tables, and a null from usable() becomes
    // kStatusInvalidArgument.
    if (!natal_inputs_valid(facts, anchors, body_branch, options, out)) return kStatusInvalidArgument;
    const ZiweiCompiledTables* tables = table_source.usable();
    if (tables == nullptr) return kStatusInvalidArgument;
    return build_natal_chart(facts, anchors, body_branch, options, *tables, out);
  } catch (...) {
    return status_from_exception();
  }
}

}  // namespace

TransformMask NatalChart::transform_mask(StarId star) const noexcept {
  return star < masks.size() ? masks[star] : 0;
}

bool NatalChart::has_transform(std::uint8_t mark, StarId star) const noexcept {
  // Mark 5 is kMarkOwnPalace + 1, meaning the star's own palace stem makes it quan.
  return mark < kMarkBound && ((transform_mask(star) >> mark) & 1u) != 0;
}

int create_natal_chart(const ChartFacts& facts, const ZiweiAnchors& anchors, std::uint8_t body_branch,
                       const ChartOptions& options, const ZiweiCompiledTables& tables, NatalChart* out) {
  return create_guarded(facts, anchors, body_branch, options, detail::TableSource::unchecked(tables), out);
}

int create_natal_chart(const ChartFacts& facts, const ZiweiAnchors& anchors, std::uint8_t body_branch,
                       const ChartOptions& options, const ValidatedTables& tables, NatalChart* out) {
  return create_guarded(facts, anchors, body_branch, options, detail::TableSource::of(tables), out);
}

int compute_transform_masks(const PalaceStarSets& palace_sets, const std::uint8_t* palace_stems,
                            const SihuaStars& year_sihua, const ZiweiCompiledTables& tables,
                            std::vector<TransformMask>* masks) {
  // The null checks come before the try. The result is built fully before the move, so a failure
  // leaves *masks as it was.
  if (palace_stems == nullptr || masks == nullptr) return kStatusInvalidArgument;
  try {
    std::vector<TransformMask> result(tables.star_count, 0);
    auto mark = [&](StarId star, unsigned bit) {
      result[star] = static_cast<TransformMask>(result[star] | (1u << bit));
    };
    for (std::uint8_t k = 0; k < kSihuaSlots; ++k) {
      const StarId star = year_sihua[k];
      // Year slots holding kNoStar or an id past the tables add no mark.
      if (star != kNoStar && star < result.size()) mark(star, kMarkYear + k);
    }
    for (std::uint8_t b = 0; b < 12; ++b) {
      const DynamicBitset& set = palace_sets[b];
      const std::uint8_t own = palace_stems[b];
      // The opposite palace is six branches on: branch 9 pairs with (9 + 6) % 12 = 3.
      const std::uint8_t opposite = palace_stems[(b + 6) % 12];
      for (std::uint8_t k = 0; k < kSihuaSlots; ++k) {
        // tables.sihua is read only for stems 0..9, and a larger stem marks nothing.
        if (own <= 9) {
          const StarId star = tables.sihua[own][k];
          // A star is marked only when it stands in this palace. The same star can carry both an
          // own-palace and an opposite-palace mark when both stems name it.
          if (star < result.size() && set_contains(set, star)) mark(star, kMarkOwnPalace + k);
        }
        if (opposite <= 9) {
          const StarId star = tables.sihua[opposite][k];
          if (star < result.size() && set_contains(set, star)) mark(star, kMarkOppositePalace + k);
        }
      }
    }
    *masks = std::move(result);
    return kStatusOk;
  } catch (...) {
    return status_from_exception();
  }
}

int star_positions(const NatalChart& chart, std::vector<std::uint8_t>* out) {
  return detail::positions_from_sets(chart.palace_sets, out);
}

int star_position(const NatalChart& chart, StarId star, std::uint8_t* out) noexcept {
  return detail::position_in_sets(chart.palace_sets, star, out);
}

ChartInput effective_input(const NatalChart& chart) {
  // The pillar fields are taken from the root chart, while the overrides come from this chart
  // itself.
  const NatalChart& root = detail::root_of(chart);
  const ZiweiAnchors& a = root.anchors;
  const ChartInput root_input{a[anchor::kLunarPillars], a[anchor::kLunarPillars + 1],
                              root.facts.effective_lunar_month, root.facts.lunar.lunar_day,
                              a[anchor::kLunarPillars + 7]};
  return detail::overridden_input(chart.overrides, root_input);
}

namespace detail {

namespace {

bool sizes_equal(const std::array<DynamicBitset, 12>& sets) noexcept {
  for (const DynamicBitset& set : sets) {
    // Every set is compared with the first, so a single odd size rejects the whole array.
    if (set.size() != sets[0].size()) return false;
  }
  return true;
}

}  // namespace

int positions_from_sets(const std::array<DynamicBitset, 12>& sets, std::vector<std::uint8_t>* out) {
  if (out == nullptr || !sizes_equal(sets)) return kStatusInvalidArgument;
  const std::uint64_t n = sets[0].size();
  try {
    std::vector<std::uint8_t> result(n, kNoPosition);
    for (std::uint8_t b = 0; b < 12; ++b) {
      const DynamicBitset::Words words = sets[b].words();
      for (std::size_t w = 0; w < words.size(); ++w) {
        // bits &= bits - 1 clears the lowest set bit on each pass, visiting every set bit exactly
        // once.
        for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
          const std::uint64_t star = w * 64 + lowest_bit(bits);
          // A set bit at or past n, in the padding of the last word, is treated as an error rather
          // than ignored.
          if (star >= n) return kStatusInvalidArgument;
          // A star already given a branch by an earlier set is a duplicate placement.
          if (result[star] != kNoPosition) return kStatusInvalidArgument;  // in two palaces
          result[star] = b;
        }
      }
    }
    *out = std::move(result);
    return kStatusOk;
  } catch (...) {
    return status_from_exception();
  }
}

int position_in_sets(const std::array<DynamicBitset, 12>& sets, std::uint64_t position, std::uint8_t* out) noexcept {
  if (out == nullptr || !sizes_equal(sets)) return kStatusInvalidArgument;
  const std::uint64_t n = sets[0].size();
  std::uint8_t found = kNoPosition;
  // An id at or past n is not an error: out receives kNoPosition with kStatusOk.
  if (position < n) {
    const std::size_t w = static_cast<std::size_t>(position / 64);
    const std::uint64_t bit = std::uint64_t{1} << (position % 64);
    for (std::uint8_t b = 0; b < 12; ++b) {
      // A moved-from set keeps its size but holds no words: it holds nothing.
      const DynamicBitset::Words words = sets[b].words();
      if (w >= words.size() || (words[w] & bit) == 0) continue;
      // A second set holding the bit means the star stands in two palaces.
      if (found != kNoPosition) return kStatusInvalidArgument;  // in two palaces
      found = b;
    }
  }
  *out = found;
  return kStatusOk;
}

bool sets_disjoint(const std::array<DynamicBitset, 12>& sets, std::uint64_t count) noexcept {
  for (const DynamicBitset& set : sets) {
    // Each set must have exactly count bits and word_count(count) words, which keeps the unchecked
    // words()[w] reads below in range.
    if (set.size() != count || set.words().size() != DynamicBitset::word_count(count)) return false;
  }
  const std::size_t word_count = static_cast<std::size_t>(DynamicBitset::word_count(count));
  for (std::size_t w = 0; w < word_count; ++w) {
    // seen gathers this word's bits from the earlier sets, so any overlap means a star in two
    // palaces.
    std::uint64_t seen = 0;
    for (const DynamicBitset& set : sets) {
      const std::uint64_t bits = set.words()[w];
      if ((seen & bits) != 0) return false;
      seen |= bits;
    }
  }
  return true;
}

}  // namespace detail

}  // namespace quaven::ziwei
