/*
 * Binds the context's casting call and the casting chart's methods for Python. casting checks its
 * options, reads the input by method (a pillar mapping, a number, a number text, or none for a
 * random cast), casts on the tables the context already validated, and wraps the chart together
 * with its context. The chart's readers look only at the stored chart's core. modify and
 * shift_life_palace build a new chart from the current one and carry the bureau-update request
 * forward, while reset clears it. Every engine status goes through raise_for_status with the
 * method's name.
 */
#include "ziwei_astrology/bindings/casting_class.h"

#include <cstdint>
#include <string>

#include "ziwei_astrology/bindings/chart_results.h"
#include "ziwei_astrology/bindings/facts_reader.h"
#include "ziwei_astrology/bindings/interned_keys.h"
#include "ziwei_astrology/bindings/status_raiser.h"
#include "ziwei_astrology/engine/anchors.h"
#include "ziwei_astrology/engine/casting.h"
#include "ziwei_astrology/engine/compiled_tables.h"

namespace py = pybind11;

namespace quaven::ziwei {
namespace {

// Each of the five fields is required and read as a 32-bit integer.
ChartInput read_casting_input(const py::object& input) {
  const py::dict fields(input);  // dict() for anything that is not a dict yet
  const DictLookup lookup(fields);
  ChartInput out;
  out.year_stem = to_integer<std::int32_t>(lookup.required(keys::year_stem));
  out.year_branch = to_integer<std::int32_t>(lookup.required(keys::year_branch));
  out.month = to_integer<std::int32_t>(lookup.required(keys::month));
  out.day = to_integer<std::int32_t>(lookup.required(keys::day));
  out.hour_branch = to_integer<std::int32_t>(lookup.required(keys::hour_branch));
  return out;
}

NativeCastingChart casting(const NativeZiweiContext& self, std::int32_t method, const py::object& input,
                           std::int32_t gender, std::int32_t chart_mode, std::int32_t bureau) {
  // Gender must be 0 or 1, mode 0..2, and bureau -1 (none) or 0..4, and a forced bureau is taken
  // only with the from-input method. These option checks come before the method range check.
  if ((gender != 0 && gender != 1) || chart_mode < 0 || chart_mode > 2 || bureau < -1 || bureau > 4 ||
      (bureau != -1 && method != kCastFromInput))
    throw py::value_error("invalid casting options");
  if (method < 0 || method > 3) throw py::value_error("invalid casting method");

  const auto g = static_cast<std::uint8_t>(gender);
  const auto mode = static_cast<std::uint8_t>(chart_mode);
  // The handle forms: the context validated its tables once, when it was
  // built.
  const ValidatedTables& tables = self.context.validated_tables();
  CastingChart chart;
  int status = 0;
  switch (method) {
    case kCastFromInput: {
      const ChartInput pillars = read_casting_input(input);
      // A bureau of -1 would cast to 255, but then nullptr is passed, so forced is read only for
      // 0..4.
      const auto forced = static_cast<std::uint8_t>(bureau);
      status = cast_from_input(pillars, g, mode, tables, &chart, bureau == -1 ? nullptr : &forced);
      break;
    }
    case kCastFromNumber:
      status = cast_from_number(input.cast<std::uint32_t>(), g, mode, tables, &chart);
      break;
    case kCastFromNumberText:
      status = cast_from_number_text(input.cast<std::string>(), g, mode, tables, &chart);
      break;
    default:
      // Any method value that is not one of the three named ones casts at random.
      status = cast_random(g, mode, tables, &chart, nullptr, nullptr);
      break;
  }
  raise_for_status(status, "ZiweiContext.casting");
  // A fresh casting has no bureau-update request, hence -1.
  return NativeCastingChart(self.context, std::move(chart), -1);
}

// An edited chart keeps the original casting as its root, and an unedited one is its own root, so
// original_input and original_bureau fall back to the chart itself.
const CastingChart& root_of(const CastingChart& chart) { return chart.root ? *chart.root : chart; }

// Reads twelve consecutive anchor slots starting at `first`, for example the palace branches from
// kPalaces.
py::list anchor_list(const CastingAnchors& anchors, int first) {
  return int_list(12, [&](Py_ssize_t i) { return anchors[static_cast<std::size_t>(first + i)]; });
}

py::dict summary(const NativeCastingChart& self) {
  const CastingChart& chart = self.chart;
  const ChartCore& core = chart.core;
  const CastingChart& root = root_of(chart);
  // Five of the shown override fields come from the chart, and the bureau update comes from the
  // request the wrapper carries.
  const ZiweiOverrides shown{chart.overrides.year_stem, chart.overrides.year_branch, chart.overrides.month,
                             chart.overrides.day,       chart.overrides.hour_branch, self.update_bureau_request};
  py::dict out;
  set_item(out, keys::input, placement_input_dict(core.input));
  set_item(out, keys::original_input, placement_input_dict(root.core.input));
  set_item(out, keys::overrides, placement_overrides_dict(shown));
  set_int_or_none(out, keys::index, chart.casting_number);
  set_item(out, keys::number, py::str(chart.number_text));
  set_int(out, keys::method, chart.method);
  set_int(out, keys::gender, core.gender);
  set_int(out, keys::chart_mode, chart.chart_mode);
  set_int(out, keys::bureau, core.anchors[casting_anchor::kBureau]);
  set_int(out, keys::original_bureau, root.core.anchors[casting_anchor::kBureau]);
  set_int(out, keys::body_palace, core.anchors[casting_anchor::kBody]);
  set_int(out, keys::ziwei, core.anchors[casting_anchor::kZiwei]);
  set_int(out, keys::tianfu, core.anchors[casting_anchor::kTianfu]);
  set_int(out, keys::life_master, core.life_master);
  set_int(out, keys::body_master, core.body_master);
  set_int(out, keys::year_transform_stem, core.year_transform_stem);
  set_item(out, keys::transforms, transforms_dict(core.year_sihua));
  set_bool(out, keys::update_bureau, chart.update_bureau);
  set_int(out, keys::life_palace_shift, chart.life_palace_shift);
  set_item(out, keys::palace_branches, anchor_list(core.anchors, casting_anchor::kPalaces));
  set_item(out, keys::palace_stems, anchor_list(core.anchors, casting_anchor::kStems));
  return out;
}

int casting_branch_of(const NativeCastingChart& self, StarId star) {
  const std::vector<std::uint8_t>& positions = self.chart.core.positions;
  // Gives the star's branch, or -1 for an id past the position list or a star with no position.
  return star < positions.size() && positions[star] != kNoPosition ? positions[star] : -1;
}

int star_palace(const NativeCastingChart& self, StarId star) {
  const int branch = casting_branch_of(self, star);
  if (branch < 0) return -1;
  // The palace is the index of the palace anchor holding the star's branch; if no palace holds
  // that branch, the result is -1.
  for (int palace = 0; palace < 12; ++palace)
    if (self.chart.core.anchors[casting_anchor::kPalaces + palace] == branch) return palace;
  return -1;
}

int brightness(const NativeCastingChart& self, StarId star) {
  const int branch = casting_branch_of(self, star);
  if (branch < 0) return -1;
  std::int8_t level = kNoBrightness;
  // An unplaced star gives -1 without a table lookup; otherwise the level comes from the compiled
  // tables at the star's branch, and a failing lookup raises.
  raise_for_status(
      brightness_at(self.context.compiled_tables(), star, static_cast<std::uint8_t>(branch), &level),
      "CastingChart.brightness");
  return level;
}

py::list palace_stars(const NativeCastingChart& self, std::int32_t branch) {
  // The unsigned cast sends negative branches past 11, so one comparison refuses both ends; for
  // example, -1 becomes 4294967295.
  if (static_cast<std::uint32_t>(branch) >= 12) throw py::value_error("branch must be 0..11");
  return star_id_list(self.chart.core.palace_sets[static_cast<std::size_t>(branch)]);
}

int transform_mask(const NativeCastingChart& self, StarId star) {
  const std::vector<TransformMask>& masks = self.chart.core.masks;
  // An id past the mask list gives 0.
  return star < masks.size() ? masks[star] : 0;
}

NativeCastingChart modify(const NativeCastingChart& self, const py::dict& overrides) {
  const ZiweiOverrides wanted = read_overrides(overrides);
  CastingChart chart;
  raise_for_status(modify_casting_chart(self.chart, wanted, self.context.validated_tables(), &chart),
                   "CastingChart.modify");
  // A modify that names no bureau update keeps the previous request, and one that names one
  // replaces it.
  const std::int32_t request = wanted.update_bureau != -1 ? wanted.update_bureau : self.update_bureau_request;
  return NativeCastingChart(self.context, std::move(chart), request);
}

NativeCastingChart shift_life_palace(const NativeCastingChart& self, std::int32_t shift) {
  CastingChart chart;
  raise_for_status(shift_casting_life_palace(self.chart, shift, &chart), "CastingChart.shift_life_palace");
  return NativeCastingChart(self.context, std::move(chart), self.update_bureau_request);
}

NativeCastingChart reset(const NativeCastingChart& self) {
  CastingChart chart;
  raise_for_status(reset_casting_chart(self.chart, &chart), "CastingChart.reset");
  // reset starts over from the root, so the request is cleared to -1.
  return NativeCastingChart(self.context, std::move(chart), -1);
}

}  // namespace

void bind_casting_call(ContextClass& cls) { cls.def("casting", &casting); }

void bind_casting_chart(CastingChartClass& cls) {
  cls.def("summary", &summary)
      .def("omitted_placements",
           [](const NativeCastingChart& self) { return omitted_placements_list(self.chart.core.omitted); })
      .def("star_position", &casting_branch_of)
      .def("star_palace", &star_palace)
      .def("brightness", &brightness)
      .def("palace_stars", &palace_stars)
      .def("transform_mask", &transform_mask)
      .def("modify", &modify)
      .def("shift_life_palace", &shift_life_palace)
      .def("reset", &reset);
}

}  // namespace quaven::ziwei
