/*
 * Tests for the testing TableBuilder and make_placement_table. Ids follow add order, and the natal
 * and flow lists stay in id order. Unset transformations and masters get their defaults. Axis
 * cells are enumerated with the last axis fastest. Setters reach the finished tables, misuse
 * throws without adding half a star, and stamp_fingerprint brings back the registry match after a
 * hand edit.
 */
#include "ziwei_astrology/engine/testing/table_builder.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quaven::ziwei::testing {
namespace {

using namespace input_source;

TEST(TableBuilder, StarsKeepTheirIdsAndListsStayInIdOrder) {
  TableBuilder b;
  // Natal and flow stars share one id sequence, so the flow star f takes id 1 between the two
  // natal stars.
  const StarId a = b.add_natal_star_at("a", 2);
  const StarId f = b.add_flow_star_at("f", 5);
  // Ten cells, one for each value of the single lunar year stem axis. A different count would
  // throw logic_error.
  const StarId c = b.add_natal_star("c", {kLunarYearStem}, {2, 3, 5, 6, 5, 6, 8, 9, 11, 0});
  EXPECT_EQ(a, 0);
  EXPECT_EQ(f, 1);
  EXPECT_EQ(c, 2);
  EXPECT_EQ(b.id_of("c"), c);

  const ZiweiCompiledTables t = b.finish();
  EXPECT_TRUE(validate_compiled_tables(t, 3));
  EXPECT_TRUE(tables_match_registry(t, b.registry()));
  EXPECT_EQ(t.table_version, 2u);
  EXPECT_EQ(t.natal_count, 2u);
  EXPECT_EQ(t.is_natal, (std::vector<std::uint8_t>{1, 0, 1}));
  ASSERT_EQ(t.placements.natal.size(), 2u);
  EXPECT_EQ(t.placements.natal[0].star, a);
  EXPECT_EQ(t.placements.natal[1].star, c);
  ASSERT_EQ(t.placements.flow.size(), 1u);
  EXPECT_EQ(t.placements.flow[0].star, f);
  // Defaults: no brightness, first natal star for unset stems, no masters.
  EXPECT_EQ(t.brightness[c][0], -1);
  // Stem 7 was never set, so all four slots name a, the first natal star (id 0).
  EXPECT_EQ(t.sihua[7], (SihuaStars{a, a, a, a}));
  EXPECT_EQ(t.masters.has_masters, 0);
  EXPECT_EQ(t.masters.life[3], kNoStar);
  EXPECT_EQ(t.masters.body_source, 1);
}

// Strides {5, 1} over 10 cells mean gender has radix 2 and bureau radix 5. The rule returns
// v0*5+v1, which is the cell's own index, so positions reading 0..9 prove the enumeration order.
TEST(TableBuilder, RuleCellsAreEnumeratedLastAxisFastest) {
  const PlacementTable t = make_placement_table(
      7, {kGender, kBureau}, [](const std::vector<std::uint8_t>& v) { return std::uint8_t(v[0] * 5 + v[1]); });
  EXPECT_EQ(t.star, 7);
  EXPECT_EQ(t.strides, (std::vector<std::uint64_t>{5, 1}));
  EXPECT_EQ(t.positions, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(TableBuilder, SettersReachTheTables) {
  TableBuilder b;
  const StarId z = b.add_natal_star_at("ziwei", 2);
  const StarId y = b.add_natal_star_at("yang", 4);
  // Brightness index 1 holds 5, which brightness_at reads back below.
  b.set_brightness(z, {6, 5, 4, 3, 2, 1, 0, -1, -1, -1, -1, -1})
      .set_sihua_all({z, y, z, y})
      .set_sihua(3, {y, y, y, y})
      .set_masters({z, z, z, z, z, z, z, z, z, z, z, y}, {y, y, y, y, y, y, y, y, y, y, y, z}, 2, 3);
  const ZiweiCompiledTables t = b.finish();
  std::int8_t level = 0;
  ASSERT_EQ(brightness_at(t, z, 1, &level), 0);
  EXPECT_EQ(level, 5);
  EXPECT_EQ(t.sihua[0], (SihuaStars{z, y, z, y}));
  EXPECT_EQ(t.sihua[3], (SihuaStars{y, y, y, y}));
  EXPECT_EQ(t.masters.has_masters, 1);
  EXPECT_EQ(t.masters.life[11], y);
  EXPECT_EQ(t.masters.body_source, 3);
}

// Each failing add throws before the registry is touched: 3 cells where 10 are needed, an empty
// key refused by the registry, a flow star reading an input a flow layer does not supply, and a
// rule returning 12. So the size stays 0.
TEST(TableBuilder, MisuseIsReported) {
  TableBuilder b;
  EXPECT_THROW(b.add_natal_star("x", {kLunarYearStem}, {1, 2, 3}), std::logic_error);
  EXPECT_THROW(b.add_flow_star_at("", 1), std::invalid_argument);  // the registry's own refusal
  EXPECT_THROW(b.add_flow_star("f", {kSolarMonthStem}, std::vector<std::uint8_t>(10, 0)), std::logic_error);
  EXPECT_THROW(b.add_natal_star("r", {kGender}, [](const std::vector<std::uint8_t>&) { return std::uint8_t(12); }),
               std::logic_error);
  EXPECT_EQ(b.registry().size(), 0u);  // nothing half-added
  // There are no stars yet, so id 0 is unknown.
  EXPECT_THROW(b.set_brightness(0, {}), std::logic_error);
  b.add_flow_star_at("only_flow", 1);
  EXPECT_THROW(b.finish(), std::logic_error);  // no natal star to transform
}

TEST(TableBuilder, StampFingerprintFollowsAnEdit) {
  TableBuilder b;
  b.add_natal_star_at("a", 2);
  ZiweiCompiledTables t = b.finish();
  // Any cell edit after finish makes the stored fingerprint stale, and that is how a test breaks
  // exactly one rule.
  t.placements.natal[0].positions[0] = 3;
  EXPECT_FALSE(tables_match_registry(t, b.registry()));
  stamp_fingerprint(t, b.registry());
  EXPECT_TRUE(tables_match_registry(t, b.registry()));
}

}  // namespace
}  // namespace quaven::ziwei::testing
