/*
 * Shared birth facts and a chart helper for tests. The three fact sets fill in the gender, lunar
 * date, four solar and four lunar pillars, effective lunar year and month, and days since the
 * previous jie. make_natal_chart runs compute_anchors and then create_natal_chart, and a non-zero
 * status from either is recorded as a test failure.
 */
#include "ziwei_astrology/engine/testing/fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "ziwei_astrology/engine/anchors.h"

namespace quaven::ziwei::testing {

ChartFacts gui_mao_facts() {
  ChartFacts f;
  f.gender = 0;
  f.lunar.lunar_year = 2023;
  f.lunar.lunar_month = 12;
  f.lunar.lunar_day = 25;
  f.solar_pillars = {Pillar{0, 4}, Pillar{2, 2}, Pillar{6, 6}, Pillar{6, 4}};
  f.lunar_pillars = {Pillar{9, 3}, Pillar{1, 1}, Pillar{6, 6}, Pillar{6, 4}};
  f.effective_lunar_year = 2023;
  f.effective_lunar_month = 12;
  f.solar_day_from_previous_jie = 10;
  return f;
}

ChartFacts split_day_facts() {
  ChartFacts f = gui_mao_facts();
  // Only the lunar day and hour pillars change; the solar pillars and the lunar year and month
  // stay as in gui_mao_facts.
  f.lunar_pillars[2] = Pillar{7, 7};
  f.lunar_pillars[3] = Pillar{8, 4};
  return f;
}

ChartFacts ji_mao_facts() {
  ChartFacts f;
  f.gender = 0;
  f.lunar.lunar_year = 1999;
  f.lunar.lunar_month = 1;
  f.lunar.lunar_day = 1;
  f.solar_pillars = {Pillar{6, 4}, Pillar{4, 2}, Pillar{0, 0}, Pillar{0, 0}};
  f.lunar_pillars = {Pillar{5, 3}, Pillar{2, 2}, Pillar{0, 0}, Pillar{0, 0}};
  f.effective_lunar_year = 1999;
  f.effective_lunar_month = 1;
  f.solar_day_from_previous_jie = 5;
  return f;
}

NatalChart make_natal_chart(const ChartFacts& facts, const ZiweiCompiledTables& tables,
                            const ChartOptions& options) {
  ZiweiAnchors anchors{};
  std::uint8_t body = 0xFF;  // out of range unless compute_anchors sets it
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
  // returning void. On failure the test is marked failed and a partly built chart is still
  // returned.
  EXPECT_EQ(compute_anchors(facts, options, &anchors, &body), 0);
  NatalChart chart;
  EXPECT_EQ(create_natal_chart(facts, anchors, body, options, tables, &chart), 0);
  return chart;
}

}  // namespace quaven::ziwei::testing
