// Keeps Python code away from a class's C++ object before __init__ built it
// and from a second __init__ on a live one or on one whose __init__ still
// runs; all raise TypeError, and so does pickling.
//
// pybind11 3 hands a method an object that __new__ made without __init__
// (or whose __init__ failed) as freshly allocated, unconstructed storage, and
// ignores a second __init__ without a word. The first goes through the
// class's lazy-allocation hook, which only deprecated placement-new
// constructors need; the second through the dispatcher, which returns before
// any bound __init__ runs, so __init__ is wrapped in a plain C function.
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

// The objects whose __init__ runs, on every thread. The holder is built
// only when __init__ ends, so a second __init__ that starts meanwhile (from
// Python code the first one runs, or on another thread while the first has
// let the lock go) would build the object twice. Each entry lives in the
// frame of its __init__; the interpreter lock guards the list.
class InitInProgress {
 public:
  explicit InitInProgress(PyObject* self) : self_(self), next_(head()) { head() = this; }
  ~InitInProgress() {
    InitInProgress** link = &head();
    while (*link != this) link = &(*link)->next_;
    *link = next_;
  }
  InitInProgress(const InitInProgress&) = delete;
  InitInProgress& operator=(const InitInProgress&) = delete;

  static bool has(PyObject* self) {
    for (const InitInProgress* entry = head(); entry != nullptr; entry = entry->next_)
      if (entry->self_ == self) return true;
    return false;
  }

 private:
  static InitInProgress*& head() {
    static InitInProgress* first = nullptr;
    return first;
  }

  PyObject* self_;
  InitInProgress* next_;
};

template <typename T>
PyObject* init_once(PyObject* original, PyObject* args, PyObject* kwargs) {
  // Anything but an object of the class is left to the original, which
  // refuses a wrong self.
  if (PyTuple_GET_SIZE(args) == 0) return PyObject_Call(original, args, kwargs);
  PyObject* self = PyTuple_GET_ITEM(args, 0);
  const pybind11::detail::type_info& info = registered_type(typeid(T));
  if (!PyObject_TypeCheck(self, info.type)) return PyObject_Call(original, args, kwargs);
  if (reinterpret_cast<pybind11::detail::instance*>(self)->get_value_and_holder(&info).holder_constructed()) {
    PyErr_Format(PyExc_TypeError, "%s object is already initialized", info.type->tp_name);
    return nullptr;
  }
  if (InitInProgress::has(self)) {
    PyErr_Format(PyExc_TypeError, "%s object is already being initialized", info.type->tp_name);
    return nullptr;
  }
  const InitInProgress in_progress(self);
  return PyObject_Call(original, args, kwargs);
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

// For a class without __init__ the guard of __init__ does not apply. Call
// once per class, after every member is bound.
template <typename T>
void guard_instances(pybind11::class_<T>& cls) {
  refuse_pickling(cls);
  detail::registered_type(typeid(T)).operator_new = &detail::refuse_unbuilt_object<T>;
  // pybind11 keeps each method as an instance method in the class's own
  // dictionary; a class without a constructor has no entry there.
  PyObject* entry = PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict, "__init__");
  if (entry == nullptr || !PyInstanceMethod_Check(entry)) return;
  const auto original = pybind11::reinterpret_borrow<pybind11::object>(PyInstanceMethod_GET_FUNCTION(entry));

  // One definition per class, alive for the process like the class itself;
  // the docstring keeps the generated signature line.
  static std::string doc;
  static PyMethodDef method{"__init__", nullptr, METH_VARARGS | METH_KEYWORDS, nullptr};
  doc = original.attr("__doc__").template cast<std::string>();
  method.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&detail::init_once<T>));
  method.ml_doc = doc.c_str();
  const auto function = pybind11::reinterpret_steal<pybind11::object>(PyCFunction_New(&method, original.ptr()));
  if (!function) throw pybind11::error_already_set();
  const auto bound = pybind11::reinterpret_steal<pybind11::object>(PyInstanceMethod_New(function.ptr()));
  if (!bound) throw pybind11::error_already_set();
  cls.attr("__init__") = bound;
}

}  // namespace quaven::guards
