// Dictionary keys made once and kept for the process, and the direct dict
// calls that take them. A key made per call costs an allocation and a hash
// each time; an interned one costs neither after its first use.
#pragma once

#include <pybind11/pybind11.h>

namespace quaven::ziwei {

// Constant-initialised, so a namespace-scope key needs no start-up code; the
// string is interned on first use, always with the interpreter lock held,
// which also orders that first store.
class InternedKey {
 public:
  constexpr explicit InternedKey(const char* text) : text_(text) {}
  InternedKey(const InternedKey&) = delete;
  InternedKey& operator=(const InternedKey&) = delete;

  const char* text() const noexcept { return text_; }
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

// out[key] = value, for a dict built here (no Python code runs).
inline void set_item(const pybind11::dict& out, const InternedKey& key, const pybind11::handle& value) {
  if (!value || PyDict_SetItem(out.ptr(), key.get(), value.ptr()) != 0) throw pybind11::error_already_set();
}

inline void set_item(const pybind11::dict& out, const InternedKey& key, const pybind11::object& value) {
  set_item(out, key, pybind11::handle(value));
}

inline void set_int(const pybind11::dict& out, const InternedKey& key, long value) {
  set_item(out, key, pybind11::reinterpret_steal<pybind11::object>(PyLong_FromLong(value)));
}

inline void set_bool(const pybind11::dict& out, const InternedKey& key, bool value) {
  set_item(out, key, value ? Py_True : Py_False);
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
