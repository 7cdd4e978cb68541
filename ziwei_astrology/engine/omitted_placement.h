// A natal star that a chart core leaves unplaced. Split from chart_core.h
// because a natal chart carries a list of them and chart_core.h includes
// natal_chart.h.
#pragma once

#include <vector>

#include "ziwei_astrology/engine/placement_table.h"
#include "ziwei_astrology/engine/star_registry.h"

namespace quaven::ziwei {

// The inputs it lacked, in the order its placement table lists them.
struct OmittedPlacement {
  StarId star_id = kNoStar;
  std::vector<RuleInputSource> missing_inputs;
};

}  // namespace quaven::ziwei
