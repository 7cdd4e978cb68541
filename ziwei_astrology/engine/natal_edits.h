// Edits of a natal chart. None changes the chart it is given: each returns a
// new chart that shares the root (the chart create_natal_chart or a reset
// produced). Every modify starts again from the root with the overrides
// accumulated along the chain, so overrides accumulate rather than compound.
#pragma once

#include <cstdint>

#include "ziwei_astrology/engine/chart_facts.h"
#include "ziwei_astrology/engine/compiled_tables.h"
#include "ziwei_astrology/engine/natal_chart.h"
#include "ziwei_astrology/engine/status.h"

namespace quaven::ziwei {

// Recomputes the stars from the root's pillar input with the overrides merged
// in, keeping the root's palace frame, palace stems and masters. The bureau
// is the root's unless the chain last asked (update_bureau 1) for a new one.
// The handle form skips the table check; an empty handle gives -1.
int modify_natal_chart(const NatalChart& chart, const ZiweiOverrides& overrides, const ChartOptions& options,
                       const ZiweiCompiledTables& tables, NatalChart* out);
int modify_natal_chart(const NatalChart& chart, const ZiweiOverrides& overrides, const ChartOptions& options,
                       const ValidatedTables& tables, NatalChart* out);

// Turns the palace frame so that the life palace moves by `shift` branches;
// no star moves.
int shift_natal_life_palace(const NatalChart& chart, std::int32_t shift, NatalChart* out);

// The root chart again, with no overrides, no shift and no omitted stars.
int reset_natal_chart(const NatalChart& chart, NatalChart* out);

}  // namespace quaven::ziwei
