/*
 * Defines the two default option sets, which are equal: lunar at every boundary and chart mode 0.
 */
#include "ziwei_astrology/engine/chart_facts.h"

namespace quaven::ziwei {

ChartOptions default_chart_options() { return ChartOptions{1, 1, 1, 0}; }

ChartOptions default_casting_options() { return ChartOptions{1, 1, 1, 0}; }

}  // namespace quaven::ziwei
