// Dictionary keys made once and kept for the process, and the direct dict
// calls that take them. A key made per call costs an allocation and a hash
// each time; an interned one costs neither after its first use.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>

namespace quaven::ziwei {

// Constant-initialised, so a namespace-scope key needs no start-up code; the
// string is interned on first use, always with the interpreter lock held,
// which also orders that first store.
class InternedKey {
 public:
  constexpr explicit InternedKey(const char* text) : text_(text) {}
  InternedKey(const InternedKey&) = delete;
  InternedKey& operator=(const InternedKey&) = delete;

  // Borrowed; never freed, like the interpreter's own interned strings.
  PyObject* get() const {
    if (object_ == nullptr) {
      object_ = PyUnicode_InternFromString(text_);
      if (object_ == nullptr) throw pybind11::error_already_set();
    }
    return object_;
  }

 private:
  const char* text_;
  mutable PyObject* object_ = nullptr;
};

// The keys of the facts, the overrides and the chart results, by name.
namespace keys {
inline const InternedKey body_master{"body_master"};
inline const InternedKey body_palace{"body_palace"};
inline const InternedKey branch{"branch"};
inline const InternedKey bureau{"bureau"};
inline const InternedKey category{"category"};
inline const InternedKey chart_mode{"chart_mode"};
inline const InternedKey coordinate_branch{"coordinate_branch"};
inline const InternedKey coordinate_stem{"coordinate_stem"};
inline const InternedKey day{"day"};
inline const InternedKey decade{"decade"};
inline const InternedKey effective_birth_year{"effective_birth_year"};
inline const InternedKey effective_lunar_month{"effective_lunar_month"};
inline const InternedKey effective_lunar_year{"effective_lunar_year"};
inline const InternedKey effective_target_year{"effective_target_year"};
inline const InternedKey end_age{"end_age"};
inline const InternedKey end_year{"end_year"};
inline const InternedKey gender{"gender"};
inline const InternedKey hour_branch{"hour_branch"};
inline const InternedKey id{"id"};
inline const InternedKey index{"index"};
inline const InternedKey input{"input"};
inline const InternedKey is_childhood{"is_childhood"};
inline const InternedKey is_natal{"is_natal"};
inline const InternedKey ji{"ji"};
inline const InternedKey ke{"ke"};
inline const InternedKey key{"key"};
inline const InternedKey level{"level"};
inline const InternedKey life_master{"life_master"};
inline const InternedKey life_palace{"life_palace"};
inline const InternedKey life_palace_shift{"life_palace_shift"};
inline const InternedKey lu{"lu"};
inline const InternedKey lunar_day{"lunar_day"};
inline const InternedKey lunar_is_leap{"lunar_is_leap"};
inline const InternedKey lunar_month{"lunar_month"};
inline const InternedKey lunar_month_building_branch{"lunar_month_building_branch"};
inline const InternedKey lunar_month_name{"lunar_month_name"};
inline const InternedKey lunar_month_sequence{"lunar_month_sequence"};
inline const InternedKey lunar_pillars{"lunar_pillars"};
inline const InternedKey lunar_year{"lunar_year"};
inline const InternedKey method{"method"};
inline const InternedKey missing_inputs{"missing_inputs"};
inline const InternedKey month{"month"};
inline const InternedKey number{"number"};
inline const InternedKey original_bureau{"original_bureau"};
inline const InternedKey original_input{"original_input"};
inline const InternedKey overrides{"overrides"};
inline const InternedKey palace_branches{"palace_branches"};
inline const InternedKey palace_stems{"palace_stems"};
inline const InternedKey quan{"quan"};
inline const InternedKey small_limit{"small_limit"};
inline const InternedKey solar_day_from_previous_jie{"solar_day_from_previous_jie"};
inline const InternedKey solar_pillars{"solar_pillars"};
inline const InternedKey star_id{"star_id"};
inline const InternedKey start_age{"start_age"};
inline const InternedKey start_year{"start_year"};
inline const InternedKey stem{"stem"};
inline const InternedKey target_day{"target_day"};
inline const InternedKey target_effective_month{"target_effective_month"};
inline const InternedKey target_hour_index{"target_hour_index"};
inline const InternedKey target_month{"target_month"};
inline const InternedKey target_month_building_branch{"target_month_building_branch"};
inline const InternedKey target_month_is_leap{"target_month_is_leap"};
inline const InternedKey target_month_name{"target_month_name"};
inline const InternedKey target_month_sequence{"target_month_sequence"};
inline const InternedKey target_palace_month_index{"target_palace_month_index"};
inline const InternedKey target_rat_hour_segment{"target_rat_hour_segment"};
inline const InternedKey tianfu{"tianfu"};
inline const InternedKey transforms{"transforms"};
inline const InternedKey update_bureau{"update_bureau"};
inline const InternedKey virtual_age{"virtual_age"};
inline const InternedKey year_branch{"year_branch"};
inline const InternedKey year_stem{"year_stem"};
inline const InternedKey year_transform_stem{"year_transform_stem"};
inline const InternedKey ziwei{"ziwei"};
}  // namespace keys

// out[key] = value, for a dict built here (no Python code runs).
inline void set_item(const pybind11::dict& out, const InternedKey& key, const pybind11::handle& value) {
  if (!value || PyDict_SetItem(out.ptr(), key.get(), value.ptr()) != 0) throw pybind11::error_already_set();
}

inline void set_int(const pybind11::dict& out, const InternedKey& key, long value) {
  set_item(out, key, pybind11::reinterpret_steal<pybind11::object>(PyLong_FromLong(value)));
}

inline void set_bool(const pybind11::dict& out, const InternedKey& key, bool value) {
  set_item(out, key, value ? Py_True : Py_False);
}

// None for the sentinel -1, else the int.
inline void set_int_or_none(const pybind11::dict& out, const InternedKey& key, std::int32_t value) {
  if (value == -1)
    set_item(out, key, pybind11::none());
  else
    set_int(out, key, value);
}

// A list of `size` ints, value_at(i) for item i. Slots not yet filled are
// null, which the list's deallocation skips if a later item fails.
template <typename ValueAt>
pybind11::list int_list(Py_ssize_t size, ValueAt value_at) {
  auto out = pybind11::reinterpret_steal<pybind11::list>(PyList_New(size));
  if (!out) throw pybind11::error_already_set();
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = PyLong_FromLong(value_at(i));
    if (item == nullptr) throw pybind11::error_already_set();
    PyList_SET_ITEM(out.ptr(), i, item);
  }
  return out;
}

}  // namespace quaven::ziwei
