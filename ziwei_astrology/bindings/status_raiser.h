// Hands a failed engine status to the package's Python status raiser,
// quaven.errors._raise_for_status, with a fixed label naming the operation.
#pragma once

#include "ziwei_astrology/bindings/status_codes.h"

namespace quaven::ziwei {

// Returns only for status 0. Otherwise raises what the Python raiser raises
// (as pybind11::error_already_set), or std::runtime_error when the raiser
// returns. Needs the interpreter lock.
void raise_for_status(StatusCode status, const char* context);

}  // namespace quaven::ziwei
