#include "ziwei_astrology/bindings/chart_results.h"

#include <cstdint>

namespace py = pybind11;

namespace quaven::ziwei {
namespace {

std::int32_t read_override(const py::dict& overrides, const char* key) {
  const py::object value = overrides.attr("get")(key, py::none());
  return value.is_none() ? -1 : value.cast<std::int32_t>();
}

py::object int_or_none(std::int32_t value) {
  return value == -1 ? py::object(py::none()) : py::object(py::int_(value));
}

}  // namespace

ZiweiOverrides read_overrides(const py::dict& overrides) {
  ZiweiOverrides out;
  out.year_stem = read_override(overrides, "year_stem");
  out.year_branch = read_override(overrides, "year_branch");
  out.month = read_override(overrides, "month");
  out.day = read_override(overrides, "day");
  out.hour_branch = read_override(overrides, "hour_branch");
  out.update_bureau = read_override(overrides, "update_bureau");
  return out;
}

py::dict placement_input_dict(const ChartInput& input) {
  py::dict out;
  out["year_stem"] = input.year_stem;
  out["year_branch"] = input.year_branch;
  out["month"] = input.month;
  out["day"] = input.day;
  out["hour_branch"] = input.hour_branch;
  return out;
}

py::dict placement_overrides_dict(const ZiweiOverrides& shown) {
  py::dict out;
  out["year_stem"] = int_or_none(shown.year_stem);
  out["year_branch"] = int_or_none(shown.year_branch);
  out["month"] = int_or_none(shown.month);
  out["day"] = int_or_none(shown.day);
  out["hour_branch"] = int_or_none(shown.hour_branch);
  out["update_bureau"] =
      shown.update_bureau == -1 ? py::object(py::none()) : py::object(py::bool_(shown.update_bureau != 0));
  return out;
}

py::list omitted_placements_list(const std::vector<OmittedPlacement>& omitted) {
  py::list out;
  for (const OmittedPlacement& placement : omitted) {
    py::list missing;
    for (RuleInputSource source : placement.missing_inputs) missing.append(static_cast<int>(source));
    py::dict item;
    item["star_id"] = placement.star_id;
    item["missing_inputs"] = missing;
    out.append(item);
  }
  return out;
}

py::dict transforms_dict(const SihuaStars& stars) {
  py::dict out;
  out["lu"] = stars[kSihuaLu];
  out["quan"] = stars[kSihuaQuan];
  out["ke"] = stars[kSihuaKe];
  out["ji"] = stars[kSihuaJi];
  return out;
}

py::list star_id_list(const DynamicBitset& stars) {
  py::list out;
  const DynamicBitset::Words words = stars.words();
  for (std::size_t w = 0; w < words.size(); ++w)
    for (std::size_t bit = 0; bit < 64; ++bit)
      if ((words[w] >> bit) & 1u) out.append(w * 64 + bit);
  return out;
}

}  // namespace quaven::ziwei
