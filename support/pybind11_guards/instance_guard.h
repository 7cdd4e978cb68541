// Keeps Python code away from a class's C++ object before __init__ built it;
// that raises TypeError, and so does pickling.
//
// pybind11 3 hands a method an object that __new__ made without __init__
// (or whose __init__ failed) as freshly allocated, unconstructed storage.
// That goes through the class's lazy-allocation hook, which only deprecated
// placement-new constructors need. A second __init__ is refused by the
// fetched pybind11 itself, in its dispatcher.
//
// Header-only and free of any one module: _stelkor and the stand-in for
// quaven._native both guard their classes with it.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <typeinfo>

namespace quaven::guards {
namespace detail {

inline pybind11::detail::type_info& registered_type(const std::type_info& type) {
  pybind11::detail::type_info* info = pybind11::detail::get_type_info(type);
  if (info == nullptr) pybind11::pybind11_fail("instance guard: class is not registered");
  return *info;
}

template <typename T>
void* refuse_unbuilt_object(std::size_t /*size*/) {
  throw pybind11::type_error(std::string(registered_type(typeid(T)).type->tp_name) + " object is not initialized");
}

inline pybind11::object refuse_pickle(pybind11::handle self) {
  throw pybind11::type_error(std::string("cannot pickle '") + Py_TYPE(self.ptr())->tp_name + "' object");
}

}  // namespace detail

// Every pickle protocol, copy.copy and copy.deepcopy reach a class's own
// __reduce__, which refuses in the words that protocols 2 to 5 use of a
// bound class anyway (0 and 1 would make copyreg call the binding
// library's common base instead). Subclasses inherit it.
template <typename T>
void refuse_pickling(pybind11::class_<T>& cls) {
  cls.def("__reduce__", &detail::refuse_pickle);
}

// Call once per class, after every member is bound.
template <typename T>
void guard_instances(pybind11::class_<T>& cls) {
  refuse_pickling(cls);
  detail::registered_type(typeid(T)).operator_new = &detail::refuse_unbuilt_object<T>;
}

}  // namespace quaven::guards
