// A made-up catalog shaped like a real one, for the benchmarks: about 120
// natal and 30 flow stars whose tables read the inputs real rules read
// (anchor.ziwei, anchor.tianfu, the year stem and branch, month and day
// indexes, the hour branch, bureau x gender x year stem, ...). The cells are
// arbitrary but deterministic; only the shape matters for timing.
#pragma once

#include "ziwei_astrology/engine/chart_facts.h"
#include "ziwei_astrology/engine/compiled_tables.h"
#include "ziwei_astrology/engine/star_registry.h"

namespace quaven::ziwei::bench {

struct SyntheticCatalog {
  StarRegistry registry;
  ZiweiCompiledTables tables;  // validated and fingerprinted for registry
};

SyntheticCatalog make_synthetic_catalog();

// A birth with valid pillars throughout (a geng wu lunar year).
ChartFacts synthetic_birth();

// The target of a flow several decades later.
ChartFacts synthetic_target();

}  // namespace quaven::ziwei::bench
