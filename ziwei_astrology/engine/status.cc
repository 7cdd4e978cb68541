#include "ziwei_astrology/engine/status.h"

#include <exception>
#include <new>

namespace quaven::ziwei {

int status_from_exception() noexcept {
  // Called outside a handler, a bare rethrow would terminate the process.
  if (!std::current_exception()) return kStatusInternalError;
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return kStatusOutOfMemory;
  } catch (...) {
    return kStatusInternalError;
  }
}

}  // namespace quaven::ziwei
