// What the natal and the casting chart edits share: finding the root, the
// accumulated overrides and the turning of a palace frame. Both chart types
// keep a null `root` in a root chart.
#pragma once

#include <cstdint>
#include <memory>

#include "ziwei_astrology/engine/chart_facts.h"

namespace quaven::ziwei::detail {

// The chart every modify starts again from.
template <typename Chart>
const Chart& root_of(const Chart& chart) {
  return chart.root ? *chart.root : chart;
}

// The root an edited chart points to; a root chart is copied once here.
template <typename Chart>
std::shared_ptr<const Chart> shared_root(const Chart& chart) {
  return chart.root ? chart.root : std::make_shared<const Chart>(chart);
}

// Stores each of the five input fields that `given` overrides; a field given
// as -1 keeps what was stored, so an override is never withdrawn.
template <typename StoredOverrides>
void merge_input_overrides(const ZiweiOverrides& given, StoredOverrides* stored) {
  auto merge = [](std::int32_t value, std::int32_t* field) {
    if (value != -1) *field = value;
  };
  merge(given.year_stem, &stored->year_stem);
  merge(given.year_branch, &stored->year_branch);
  merge(given.month, &stored->month);
  merge(given.day, &stored->day);
  merge(given.hour_branch, &stored->hour_branch);
}

// The root's input with every stored override in place.
template <typename StoredOverrides>
ChartInput overridden_input(const StoredOverrides& stored, const ChartInput& root_input) {
  auto pick = [](std::int32_t override_value, std::int32_t root_value) {
    return override_value != -1 ? override_value : root_value;
  };
  return ChartInput{pick(stored.year_stem, root_input.year_stem), pick(stored.year_branch, root_input.year_branch),
                    pick(stored.month, root_input.month), pick(stored.day, root_input.day),
                    pick(stored.hour_branch, root_input.hour_branch)};
}

// Turns twelve palace branches by `by` (any sign) and returns the new
// accumulated shift 0..11.
inline std::uint8_t turn_palaces(std::int32_t by, std::uint8_t accumulated, std::uint8_t* palaces) {
  const int r = by % 12;  // keeps the sign: -11..11
  for (int i = 0; i < 12; ++i) palaces[i] = static_cast<std::uint8_t>((palaces[i] + r + 12) % 12);
  return static_cast<std::uint8_t>((accumulated + r + 12) % 12);
}

// A modified chart keeps the root's twelve palace branches, turned by the
// chain's accumulated shift.
inline void keep_root_palaces(const std::uint8_t* root_palaces, std::uint8_t shift, std::uint8_t* palaces) {
  for (int i = 0; i < 12; ++i) palaces[i] = static_cast<std::uint8_t>((root_palaces[i] + shift) % 12);
}

}  // namespace quaven::ziwei::detail
