// The overrides dictionary reader and the small result builders shared by
// the natal and the casting chart classes.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "ziwei_astrology/engine/chart_facts.h"
#include "ziwei_astrology/engine/compiled_tables.h"
#include "ziwei_astrology/engine/natal_chart.h"

namespace quaven::ziwei {

// "year_stem", "year_branch", "month", "day", "hour_branch",
// "update_bureau": None or absent is -1, anything else a 32-bit int. No
// range check; the engine's edits refuse bad values.
ZiweiOverrides read_overrides(const pybind11::dict& overrides);

// The five inputs as ints.
pybind11::dict placement_input_dict(const ChartInput& input);

// The five input overrides (None for -1) and "update_bureau" (None for -1,
// else a bool).
pybind11::dict placement_overrides_dict(const ZiweiOverrides& shown);

// [{"star_id": int, "missing_inputs": [source, ...]}, ...] in stored order.
pybind11::list omitted_placements_list(const std::vector<OmittedPlacement>& omitted);

// {"lu", "quan", "ke", "ji"}: star ids, 65535 for none.
pybind11::dict transforms_dict(const SihuaStars& stars);

// Star ids of the set bits, ascending.
pybind11::list star_id_list(const DynamicBitset& stars);
// The same over the words of a set: they are read while the list is made.
pybind11::list star_id_list(DynamicBitset::Words words);

}  // namespace quaven::ziwei
