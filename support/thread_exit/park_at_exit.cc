// Python 3.11 ends a daemon thread that wants the interpreter lock while the
// interpreter finalizes by pthread_exit. Its forced unwind runs the cleanups
// of every C++ frame between the Python code the thread was in and the
// thread's start: destructors that release Python objects without the lock,
// and std::terminate where it meets a noexcept frame. Such a thread can be
// anywhere in a module call: in a dict's get that the call made, in an
// argument's __index__, in the status raiser, or taking the lock back after
// engine work.
//
// Every C++ frame reaches the unwinder through the C++ personality routine,
// and the modules link with --wrap=__gxx_personality_v0, so this wrapper
// sees the unwind at the first such frame, before any of its cleanups, and
// parks the thread for good, as CPython 3.14 does itself; the process exits
// past it. Any other unwind goes to the real routine untouched.

#include <Python.h>
#include <unistd.h>
#include <unwind.h>

extern "C" {

_Unwind_Reason_Code __real___gxx_personality_v0(int version, _Unwind_Action actions,
                                                _Unwind_Exception_Class exception_class,
                                                _Unwind_Exception* exception, _Unwind_Context* context);

// Hidden: the module exports nothing of its own but its entry.
__attribute__((visibility("hidden"))) _Unwind_Reason_Code __wrap___gxx_personality_v0(
    int version, _Unwind_Action actions, _Unwind_Exception_Class exception_class, _Unwind_Exception* exception,
    _Unwind_Context* context) {
  // A forced unwind is pthread_exit or a cancellation; while the interpreter
  // finalizes it can only be the interpreter ending this thread. Reading the
  // finalizing flag needs no lock.
  if ((actions & _UA_FORCE_UNWIND) != 0 && _Py_IsFinalizing()) {
    for (;;) pause();
  }
  return __real___gxx_personality_v0(version, actions, exception_class, exception, context);
}

}  // extern "C"
