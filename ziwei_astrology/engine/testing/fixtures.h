// Birth facts and small helpers that several engine and rules tests share.
// Each test keeps its own notes on what these facts give under its tables.
#pragma once

#include <cstdint>
#include <string>

#include "ziwei_astrology/engine/chart_facts.h"
#include "ziwei_astrology/engine/compiled_tables.h"
#include "ziwei_astrology/engine/natal_chart.h"

namespace quaven::ziwei::testing {

// Solar and lunar years differ: solar jia chen, lunar gui mao (a birth before
// the lunar new year), lunar month 12, day 25, chen hour; gender 0.
ChartFacts gui_mao_facts();

// gui_mao_facts with a lunar day pillar of its own, as a caller may pass
// lunar pillars: lunar xin wei day and ren chen hour against the solar geng
// wu day and geng chen hour. Shows which side a value was read from.
ChartFacts split_day_facts();

// Lunar ji mao year, first month, day 1, zi hour, after lichun of a geng chen
// solar year; gender 0.
ChartFacts ji_mao_facts();

// The natal chart of `facts` under `tables`; a failing step is a test failure.
NatalChart make_natal_chart(const ChartFacts& facts, const ZiweiCompiledTables& tables,
                            const ChartOptions& options = default_chart_options());

// Chart edits in field order; -1 keeps what the chart has.
inline ZiweiOverrides edit_overrides(std::int32_t year_stem, std::int32_t year_branch, std::int32_t month,
                                     std::int32_t day, std::int32_t hour, std::int32_t update_bureau = -1) {
  return ZiweiOverrides{year_stem, year_branch, month, day, hour, update_bureau};
}

// The text of the exception `f` throws, checked to be of type E.
template <typename E, typename F>
std::string thrown_text(F f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  } catch (...) {
    return "<other exception type>";
  }
  return "<no exception>";
}

}  // namespace quaven::ziwei::testing
