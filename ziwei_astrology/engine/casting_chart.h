// The chart that casting produces: a chart core with how it was cast and how
// it was edited since. Edits never change a chart; each returns a new one
// that shares the root (the chart that was cast) and starts again from it,
// so overrides accumulate rather than compound.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ziwei_astrology/engine/casting.h"
#include "ziwei_astrology/engine/chart_core.h"
#include "ziwei_astrology/engine/chart_facts.h"
#include "ziwei_astrology/engine/compiled_tables.h"
#include "ziwei_astrology/engine/status.h"

namespace quaven::ziwei {

// The pillar-input fields a chain of modifies has overridden; -1 where a
// field never was.
struct CastingOverrides {
  std::int32_t year_stem = -1;
  std::int32_t year_branch = -1;
  std::int32_t month = -1;
  std::int32_t day = -1;
  std::int32_t hour_branch = -1;
};

struct CastingChart {
  ChartCore core;
  std::uint8_t chart_mode = 0;
  CastingMethod method = kCastFromInput;
  std::int32_t casting_number = -1;  // -1 for a chart cast from a pillar input
  std::string number_text;           // normalised digits of a number-text casting
  CastingOverrides overrides;
  bool update_bureau = false;
  std::uint8_t life_palace_shift = 0;  // 0..11
  std::shared_ptr<const CastingChart> root;  // null in a root chart
};

// Rebuilds the root's input with the accumulated overrides merged in, keeping
// the root's palace frame. The bureau is the root's unless some modify in the
// chain last asked (update_bureau 1) for a recomputed one. The handle form
// skips the table check; an empty handle gives -1.
int modify_casting_chart(const CastingChart& chart, const ZiweiOverrides& overrides,
                         const ZiweiCompiledTables& tables, CastingChart* out);
int modify_casting_chart(const CastingChart& chart, const ZiweiOverrides& overrides, const ValidatedTables& tables,
                         CastingChart* out);

// Turns the palace frame by `shift` branches; no star moves.
int shift_casting_life_palace(const CastingChart& chart, std::int32_t shift, CastingChart* out);

// The root chart again, with no overrides and no shift.
int reset_casting_chart(const CastingChart& chart, CastingChart* out);

}  // namespace quaven::ziwei
