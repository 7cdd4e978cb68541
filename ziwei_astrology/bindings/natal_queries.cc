// The read-only queries of NativeZiweiChart. Nothing is cached: each call
// works from the stored natal chart.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <vector>

#include "ziwei_astrology/bindings/chart_results.h"
#include "ziwei_astrology/bindings/interned_keys.h"
#include "ziwei_astrology/bindings/natal_chart_class.h"
#include "ziwei_astrology/bindings/status_raiser.h"
#include "ziwei_astrology/engine/anchors.h"
#include "ziwei_astrology/engine/compiled_tables.h"

namespace py = pybind11;

namespace quaven::ziwei {
namespace {

// The star's branch, or -1 for an unplaced star or an id beyond the chart.
int natal_branch_of(const NativeZiweiChart& self, StarId star) {
  // The engine's kNoPosition becomes -1 on return, so Python sees a single "not placed" value.
  std::uint8_t branch = kNoPosition;
  raise_for_status(star_position(self.chart.natal, star, &branch), "ZiweiChart.star_position");
  return branch != kNoPosition ? branch : -1;
}

py::dict placement(const NativeZiweiChart& self) {
  const NatalChart& natal = self.chart.natal;
  // Works on a copy, so the reported overrides carry the chart's update_bureau without changing
  // the stored natal record.
  ZiweiOverrides shown = natal.overrides;
  shown.update_bureau = self.update_bureau;
  py::dict out;
  set_item(out, keys::input, placement_input_dict(effective_input(natal)));
  set_item(out, keys::overrides, placement_overrides_dict(shown));
  set_int(out, keys::life_palace_shift, natal.life_palace_shift);
  return out;
}

// Copied into a std::vector so the stl caster returns a Python list of ints.
std::vector<int> anchors(const NativeZiweiChart& self) {
  const ZiweiAnchors values = anchor_values(self.chart.natal.anchors);
  return std::vector<int>(values.begin(), values.end());
}

py::dict summary(const NativeZiweiChart& self) {
  const NatalChart& natal = self.chart.natal;
  // One stem per palace slot, index 0 through 11, read from palace_stems in order.
  py::list stems = int_list(12, [&](Py_ssize_t i) { return natal.palace_stems[static_cast<std::size_t>(i)]; });
  py::dict out;
  set_int(out, keys::gender, natal.gender);
  // The bureau is stored among the anchors and read at its kBureau slot.
  set_int(out, keys::bureau, natal.anchors[anchor::kBureau]);
  set_int(out, keys::body_palace, natal.body_branch);
  set_int(out, keys::life_master, natal.life_master);
  set_int(out, keys::body_master, natal.body_master);
  set_item(out, keys::transforms, transforms_dict(natal.year_sihua));
  set_item(out, keys::palace_stems, stems);
  return out;
}

// Looks for the star's branch among the twelve palace anchor slots and returns the first matching
// palace index. For example, if anchors[kPalaces + 3] equals branch 7, a star on branch 7 gives 3.
// It gives -1 when the star is unplaced or no slot matches.
int star_palace(const NativeZiweiChart& self, StarId star) {
  const int branch = natal_branch_of(self, star);
  if (branch < 0) return -1;
  for (int palace = 0; palace < 12; ++palace)
    if (self.chart.natal.anchors[anchor::kPalaces + palace] == branch) return palace;
  return -1;
}

int brightness(const NativeZiweiChart& self, StarId star) {
  const int branch = natal_branch_of(self, star);
  // An unplaced star gives -1 without consulting the compiled tables.
  if (branch < 0) return -1;
  std::int8_t level = kNoBrightness;
  raise_for_status(
      brightness_at(self.context.compiled_tables(), star, static_cast<std::uint8_t>(branch), &level),
      "ZiweiChart.brightness");
  return level;
}

py::list palace_stars(const NativeZiweiChart& self, std::uint8_t branch) {
  // Keeps the palace_sets index within its twelve entries.
  if (branch >= 12) throw py::value_error("branch must be from 0 through 11");
  return star_id_list(self.chart.natal.palace_sets[branch]);
}

bool has_transform(const NativeZiweiChart& self, StarId star, std::int32_t mark) {
  // Accepted marks run from 0 up to, but not including, kMarkBound; other values are refused
  // before the narrowing cast.
  if (mark < 0 || mark >= kMarkBound) throw py::value_error("invalid Ziwei transform mark");
  return self.chart.natal.has_transform(static_cast<std::uint8_t>(mark), star);
}

}  // namespace

// star_position is bound straight to natal_branch_of, so it shares the -1 convention.
// transform_mask is widened to int before it is returned.
void bind_natal_queries(NatalChartClass& cls) {
  cls.def("placement", &placement)
      .def("omitted_placements",
           [](const NativeZiweiChart& self) { return omitted_placements_list(self.chart.natal.omitted); })
      .def("anchors", &anchors)
      .def("summary", &summary)
      .def("star_position", &natal_branch_of)
      .def("star_palace", &star_palace)
      .def("brightness", &brightness)
      .def("palace_stars", &palace_stars)
      .def("transform_mask",
           [](const NativeZiweiChart& self, StarId star) { return static_cast<int>(self.chart.natal.transform_mask(star)); })
      .def("has_transform", &has_transform);
}

}  // namespace quaven::ziwei
