// Two refusals that a pybind11 module needs on Python 3.11, where the
// library's defaults abort or hang the process: pickling an object, and
// importing the module in a sub-interpreter. Shared with the stand-in core
// module, whose classes and entry have the same faults.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace quaven::ziwei {
namespace detail {

inline pybind11::object refuse_pickle(pybind11::handle self) {
  throw pybind11::type_error(std::string("cannot pickle '") + Py_TYPE(self.ptr())->tp_name + "' object");
}

}  // namespace detail

// pybind11's common base class has a __new__ of its own, so pickle protocols
// 0 and 1 make copyreg call that base with the object; the library then
// throws a C++ exception through the interpreter's C code, and the process
// aborts. Every protocol, copy.copy, copy.deepcopy and object.__reduce_ex__
// call a class's own __reduce__ instead, which refuses in the words protocols
// 2 to 5 use. Subclasses inherit it.
template <typename T>
void refuse_pickling(pybind11::class_<T>& cls) {
  cls.def("__reduce__", &detail::refuse_pickle);
}

}  // namespace quaven::ziwei

// PYBIND11_MODULE, with one check ahead of the library's start-up: any
// interpreter but the main one is refused with ImportError. The start-up
// takes the interpreter lock through the PyGILState API, which on Python 3.11
// knows only each thread's main-interpreter state, so in a sub-interpreter it
// waits for the lock this thread already holds. Python 3.12 has a module slot
// for this refusal; 3.11 does not, so the entry itself must refuse, before
// the module definition exists. The rest is pybind11 3.1's own entry, which
// the library offers no hook into. `qualified_name` is the import name.
#define MAIN_INTERPRETER_MODULE(name, qualified_name, variable)                                       \
  static int PYBIND11_CONCAT(pybind11_exec_, name)(PyObject*);                                        \
  PYBIND11_PLUGIN_IMPL(name) {                                                                        \
    PYBIND11_CHECK_PYTHON_VERSION                                                                     \
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) {                                      \
      PyErr_SetString(PyExc_ImportError,                                                              \
                      "module " qualified_name " does not support loading in subinterpreters");      \
      return nullptr;                                                                                 \
    }                                                                                                 \
    try {                                                                                             \
      pybind11::detail::ensure_internals();                                                           \
      static pybind11::detail::slots_array slots =                                                    \
          pybind11::detail::init_slots(&PYBIND11_CONCAT(pybind11_exec_, name));                       \
      static PyModuleDef def{PyModuleDef_HEAD_INIT, PYBIND11_TOSTRING(name), nullptr, 0, nullptr,     \
                             slots.data(), nullptr, nullptr, nullptr};                                \
      return PyModuleDef_Init(&def);                                                                  \
    }                                                                                                 \
    PYBIND11_CATCH_INIT_EXCEPTIONS                                                                    \
    return nullptr;                                                                                   \
  }                                                                                                   \
  PYBIND11_MODULE_EXEC(name, variable)
