// Test-only module: functions whose first argument's conversion makes a
// temporary that the binding library keeps alive until the call ends, and
// whose second argument is converted after it, so that a hook of the second
// (an __index__ that switches greenlets) parks the call while the temporary
// is kept.
#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace py = pybind11;

namespace {

// What the conversion made, borrowed: only the call's keep-alive frame holds it.
struct Temporary {
  PyObject *object = nullptr;
};

}  // namespace

namespace pybind11::detail {

// Converts a callable by calling it: what it returns is the temporary. The
// test holds only a weak reference to it, and so sees when it is released.
template <>
struct type_caster<Temporary> {
  PYBIND11_TYPE_CASTER(Temporary, const_name("Callable[[], object]"));

  bool load(handle src, bool) {
    if (!src || PyCallable_Check(src.ptr()) == 0) {
      return false;
    }
    auto made = reinterpret_steal<object>(PyObject_CallNoArgs(src.ptr()));
    if (!made) {
      throw error_already_set();
    }
    loader_life_support::add_patient(made);
    value.object = made.ptr();
    return true;
  }
};

}  // namespace pybind11::detail

namespace {

// The thread's record of frames is private to the library. An explicit
// instantiation may name private members in its template arguments, so this
// one hands out the record's accessor; the record's fields themselves are
// public. Each module holds a record of its own: this one sees the calls of
// this module only.
auto frames_record();

template <auto Accessor>
struct expose_record {
  friend auto frames_record() { return Accessor; }
};

template struct expose_record<&py::detail::loader_life_support::current>;

}  // namespace

PYBIND11_MODULE(_keep_temporaries, m) {
  m.doc() = "Calls that keep a temporary of their conversion alive, for the bindings' tests";

  // The view reads the UTF-16 bytes object that the conversion made, after
  // the second argument's hook has run.
  m.def(
      "utf16_echo",
      [](std::u16string_view text, long times) {
        std::u16string echoed;
        for (long i = 0; i < times; ++i) {
          echoed.append(text);
        }
        return echoed;
      },
      py::arg("text"), py::arg("times"));

  // The temporary's `label`, read in the call's body, and the second argument.
  m.def(
      "hold",
      [](Temporary made, long tag) {
        py::object label = py::handle(made.object).attr("label");
        return py::make_tuple(label, tag);
      },
      py::arg("make"), py::arg("tag"));

  // The room of this thread's record of frames, in marks; the call's own frame is one of them.
  m.def("marks_capacity", []() -> std::size_t {
    auto *record = frames_record()();
    return record == nullptr ? 0 : record->capacity;
  });
}
