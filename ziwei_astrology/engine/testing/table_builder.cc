/*
 * Builds small compiled tables for tests. make_placement_table turns a list of input axes into
 * row-major strides and checks or generates one branch per cell. TableBuilder adds each star to
 * its registry and keeps a placement table and a brightness row per StarId in parallel vectors.
 * finish() copies them into ZiweiCompiledTables in id order, fills the transformation defaults,
 * stamps the fingerprint and validates the result.
 */
#include "ziwei_astrology/engine/testing/table_builder.h"

#include <stdexcept>
#include <utility>

namespace quaven::ziwei::testing {
namespace {

// Walks the axes from last to first, so each stride is the product of the radices after its axis.
// For radices 2 and 5 this gives strides {5, 1} and 10 cells. With no axes the strides are empty
// and there is 1 cell.
std::vector<std::uint64_t> row_major_strides(const std::vector<RuleInputSource>& inputs, std::uint64_t* cells) {
  std::vector<std::uint64_t> strides(inputs.size());
  std::uint64_t product = 1;
  for (std::size_t i = inputs.size(); i-- > 0;) {
    const std::uint64_t radix = input_source_radix(inputs[i]);
    // A radix of 0 stands for an input code the builder cannot size.
    if (radix == 0) throw std::logic_error("table builder: input code above 29");
    strides[i] = product;
    product *= radix;
  }
  *cells = product;
  return strides;
}

BrightnessRow no_brightness() {
  BrightnessRow row;
  row.fill(kNoBrightness);
  return row;
}

}  // namespace

PlacementTable make_placement_table(StarId star, std::vector<RuleInputSource> inputs,
                                    std::vector<std::uint8_t> positions) {
  // The strides are computed from inputs before inputs is moved into the table below; the reverse
  // order would read a moved-from vector.
  std::uint64_t cells = 0;
  PlacementTable table;
  table.star = star;
  table.strides = row_major_strides(inputs, &cells);
  if (positions.size() != cells)
    throw std::logic_error("table builder: " + std::to_string(positions.size()) + " cells given, the axes need " +
                           std::to_string(cells));
  table.inputs = std::move(inputs);
  table.positions = std::move(positions);
  return table;
}

PlacementTable make_placement_table(StarId star, std::vector<RuleInputSource> inputs, const PlacementRule& rule) {
  std::uint64_t cells = 0;
  // Called only for the cell count; the overload below computes the strides again.
  row_major_strides(inputs, &cells);
  std::vector<std::uint8_t> positions;
  positions.reserve(cells);
  // Count through the axis values like an odometer, last axis fastest.
  std::vector<std::uint8_t> values(inputs.size(), 0);
  // For radices 2 and 5 the values run (0,0),(0,1)..(0,4),(1,0)..(1,4), matching the row-major
  // cell order. After the last cell they wrap back to all zeros.
  for (std::uint64_t cell = 0; cell < cells; ++cell) {
    const std::uint8_t branch = rule(values);
    // Branches run 0 to 11; a larger value throws before any table is returned.
    if (branch > 11) throw std::logic_error("table builder: rule gave a branch above 11");
    positions.push_back(branch);
    for (std::size_t i = values.size(); i-- > 0;) {
      if (++values[i] < input_source_radix(inputs[i])) break;
      values[i] = 0;
    }
  }
  return make_placement_table(star, std::move(inputs), std::move(positions));
}

void stamp_fingerprint(ZiweiCompiledTables& tables, const StarRegistry& registry) {
  // The tables' fingerprint is derived from their own contents and the registry fingerprint, so it
  // must be restamped after either changes.
  tables.fingerprint = compiled_tables_fingerprint(tables, registry.fingerprint());
}

MasterTable TableBuilder::no_masters() {
  MasterTable m;
  m.life.fill(kNoStar);
  m.body.fill(kNoStar);
  return m;
}

// The flow-input check and the registry add both come before the push_backs. A refused star
// therefore leaves the registry, tables_ and brightness_ untouched, and those three stay the same
// length, indexed by StarId.
StarId TableBuilder::add_star(const std::string& key, bool natal, StarCategory category, PlacementTable table) {
  if (!natal)
    for (RuleInputSource code : table.inputs)
      if (!input_source_available_in_flow(code))
        throw std::logic_error("table builder: flow star " + key + " reads " + std::string(input_source_name(code)));
  const StarId id = registry_.add_star(key, category, natal);
  // The caller builds the table with kNoStar; the real id is known only after registration.
  table.star = id;
  tables_.push_back(std::move(table));
  // A new star starts with no brightness until set_brightness replaces its row.
  brightness_.push_back(no_brightness());
  return id;
}

StarId TableBuilder::add_natal_star(const std::string& key, std::vector<RuleInputSource> inputs,
                                    std::vector<std::uint8_t> positions, StarCategory category) {
  // make_placement_table runs first, so a bad cell count throws before registry_ is touched.
  return add_star(key, true, category, make_placement_table(kNoStar, std::move(inputs), std::move(positions)));
}

StarId TableBuilder::add_natal_star(const std::string& key, std::vector<RuleInputSource> inputs,
                                    const PlacementRule& rule, StarCategory category) {
  return add_star(key, true, category, make_placement_table(kNoStar, std::move(inputs), rule));
}

StarId TableBuilder::add_natal_star_at(const std::string& key, std::uint8_t branch, StarCategory category) {
  // No axes means one cell, so the star sits in branch in every chart.
  return add_natal_star(key, {}, std::vector<std::uint8_t>{branch}, category);
}

StarId TableBuilder::add_flow_star(const std::string& key, std::vector<RuleInputSource> inputs,
                                   std::vector<std::uint8_t> positions, StarCategory category) {
  return add_star(key, false, category, make_placement_table(kNoStar, std::move(inputs), std::move(positions)));
}

StarId TableBuilder::add_flow_star(const std::string& key, std::vector<RuleInputSource> inputs,
                                   const PlacementRule& rule, StarCategory category) {
  return add_star(key, false, category, make_placement_table(kNoStar, std::move(inputs), rule));
}

StarId TableBuilder::add_flow_star_at(const std::string& key, std::uint8_t branch, StarCategory category) {
  return add_flow_star(key, {}, std::vector<std::uint8_t>{branch}, category);
}

void TableBuilder::check_star(StarId star) const {
  // Ids are handed out in sequence from 0, so any id below the registry size is known.
  if (star >= registry_.size()) throw std::logic_error("table builder: unknown star id " + std::to_string(star));
}

TableBuilder& TableBuilder::set_brightness(StarId star, const BrightnessRow& row) {
  check_star(star);
  brightness_[star] = row;
  return *this;
}

TableBuilder& TableBuilder::set_sihua(std::uint8_t stem, const SihuaStars& stars) {
  if (stem > 9) throw std::logic_error("table builder: stem above 9");
  sihua_[stem] = stars;
  // The flag tells finish() this stem was set, so it is not replaced with the first-natal-star
  // default.
  sihua_set_[stem] = true;
  return *this;
}

TableBuilder& TableBuilder::set_sihua_all(const SihuaStars& stars) {
  for (std::uint8_t stem = 0; stem < 10; ++stem) set_sihua(stem, stars);
  return *this;
}

TableBuilder& TableBuilder::set_masters(const std::array<StarId, 12>& life, const std::array<StarId, 12>& body,
                                        MasterSource life_source, MasterSource body_source) {
  // Setting any masters turns has_masters on; the arrays are copied whole.
  masters_.has_masters = 1;
  masters_.life_source = life_source;
  masters_.body_source = body_source;
  masters_.life = life;
  masters_.body = body;
  return *this;
}

StarId TableBuilder::id_of(const std::string& key) const {
  StarId id = kNoStar;
  if (!registry_.find_star_id(key, &id)) throw std::logic_error("table builder: unknown star " + key);
  return id;
}

ZiweiCompiledTables TableBuilder::finish() const {
  ZiweiCompiledTables t;
  t.table_version = kCompiledTablesVersion;
  t.star_count = registry_.size();
  StarId first_natal = kNoStar;
  for (const StarEntry& e : registry_.entries()) {
    // Entries come in id order, so the count of flags pushed so far is the current entry's id.
    const StarId id = static_cast<StarId>(t.is_natal.size());
    t.is_natal.push_back(e.is_natal ? 1 : 0);
    if (e.is_natal) {
      t.placements.natal.push_back(tables_[id]);
      // With no natal star this stays kNoStar, so unset stems name kNoStar and validation throws.
      if (first_natal == kNoStar) first_natal = id;
    } else {
      t.placements.flow.push_back(tables_[id]);
    }
  }
  t.natal_count = t.placements.natal.size();
  t.brightness = brightness_;
  for (int stem = 0; stem < 10; ++stem) {
    if (sihua_set_[stem])
      t.sihua[stem] = sihua_[stem];
    else
      t.sihua[stem].fill(first_natal);
  }
  t.masters = masters_;
  // The stamp comes after every field is filled, because the fingerprint covers them.
  stamp_fingerprint(t, registry_);
  if (!validate_compiled_tables(t, t.star_count)) throw std::logic_error("table builder: the tables do not validate");
  return t;
}

}  // namespace quaven::ziwei::testing
