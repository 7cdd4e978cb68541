/*
 * Converts between Python objects and engine chart values for the chart classes. read_overrides
 * turns an overrides dictionary into a ZiweiOverrides, with -1 for each absent or None key. The
 * builders turn chart inputs, override state, omitted placements, transforms and star bitsets into
 * dictionaries and lists of ints under the interned keys. star_id_list counts the set bits first,
 * so its list is made at its final size and then filled in ascending order.
 */
#include "ziwei_astrology/bindings/chart_results.h"

#include <cstddef>
#include <cstdint>

#include "ziwei_astrology/bindings/facts_reader.h"
#include "ziwei_astrology/bindings/interned_keys.h"

namespace py = pybind11;

namespace quaven::ziwei {
namespace {

// A missing key and an explicit None both come back as None from optional, so both become -1. An
// exact int in range takes the fast path of to_integer, and anything else goes through pybind11's
// cast, which raises for what it refuses.
std::int32_t read_override(const DictLookup& overrides, const InternedKey& key) {
  const py::object value = overrides.optional(key);
  return value.is_none() ? -1 : to_integer<std::int32_t>(value);
}

}  // namespace

ZiweiOverrides read_overrides(const py::dict& overrides) {
  const DictLookup lookup(overrides);
  ZiweiOverrides out;
  out.year_stem = read_override(lookup, keys::year_stem);
  out.year_branch = read_override(lookup, keys::year_branch);
  out.month = read_override(lookup, keys::month);
  out.day = read_override(lookup, keys::day);
  out.hour_branch = read_override(lookup, keys::hour_branch);
  out.update_bureau = read_override(lookup, keys::update_bureau);
  return out;
}

py::dict placement_input_dict(const ChartInput& input) {
  py::dict out;
  set_int(out, keys::year_stem, input.year_stem);
  set_int(out, keys::year_branch, input.year_branch);
  set_int(out, keys::month, input.month);
  set_int(out, keys::day, input.day);
  set_int(out, keys::hour_branch, input.hour_branch);
  return out;
}

py::dict placement_overrides_dict(const ZiweiOverrides& shown) {
  py::dict out;
  set_int_or_none(out, keys::year_stem, shown.year_stem);
  set_int_or_none(out, keys::year_branch, shown.year_branch);
  set_int_or_none(out, keys::month, shown.month);
  set_int_or_none(out, keys::day, shown.day);
  set_int_or_none(out, keys::hour_branch, shown.hour_branch);
  // update_bureau has three states here: -1 shows as None, 0 as False, and any other value as
  // True.
  if (shown.update_bureau == -1)
    set_item(out, keys::update_bureau, py::none());
  else
    set_bool(out, keys::update_bureau, shown.update_bureau != 0);
  return out;
}

py::list omitted_placements_list(const std::vector<OmittedPlacement>& omitted) {
  py::list out;
  for (const OmittedPlacement& placement : omitted) {
    const std::vector<RuleInputSource>& sources = placement.missing_inputs;
    // Each missing input source is an enum, stored as its int value in source order.
    py::list missing = int_list(static_cast<Py_ssize_t>(sources.size()),
                                [&](Py_ssize_t i) { return static_cast<int>(sources[static_cast<std::size_t>(i)]); });
    py::dict item;
    set_int(item, keys::star_id, placement.star_id);
    set_item(item, keys::missing_inputs, missing);
    out.append(item);
  }
  return out;
}

py::dict transforms_dict(const SihuaStars& stars) {
  py::dict out;
  set_int(out, keys::lu, stars[kSihuaLu]);
  set_int(out, keys::quan, stars[kSihuaQuan]);
  set_int(out, keys::ke, stars[kSihuaKe]);
  set_int(out, keys::ji, stars[kSihuaJi]);
  return out;
}

py::list star_id_list(const DynamicBitset& stars) { return star_id_list(stars.words()); }

// There are two passes: popcount sizes the list exactly, then each word yields its set bits lowest
// first. bits &= bits - 1 clears the lowest set bit, and ctz gives its index. For example, the
// words {0b1010, 0b1} give count 3 and ids 1, 3 and 64.
py::list star_id_list(DynamicBitset::Words words) {
  Py_ssize_t count = 0;
  for (const std::uint64_t word : words) count += __builtin_popcountll(word);
  auto out = py::reinterpret_steal<py::list>(PyList_New(count));
  if (!out) throw py::error_already_set();
  Py_ssize_t next = 0;
  for (std::size_t w = 0; w < words.size(); ++w) {
    for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
      // The id is the word index times 64 plus the bit index, so ids ascend across words.
      PyObject* id = PyLong_FromSize_t(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
      if (id == nullptr) throw py::error_already_set();
      PyList_SET_ITEM(out.ptr(), next++, id);
    }
  }
  return out;
}

}  // namespace quaven::ziwei
