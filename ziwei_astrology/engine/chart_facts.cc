#include "ziwei_astrology/engine/chart_facts.h"

#include <exception>
#include <new>

namespace quaven::ziwei {

ChartOptions default_chart_options() { return ChartOptions{1, 1, 1, 0}; }

ChartOptions default_casting_options() { return ChartOptions{1, 1, 1, 0}; }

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
