// The statuses every engine operation returns. On a non-zero status the
// operation's outputs are left as they were.
#pragma once

namespace quaven::ziwei {

constexpr int kStatusOk = 0;
constexpr int kStatusInvalidArgument = -1;
constexpr int kStatusOutOfMemory = -2;
constexpr int kStatusInternalError = -3;

// Only inside a catch-all handler: rethrows the exception in flight and maps
// std::bad_alloc to -2 and anything else to -3. Never throws.
int status_from_exception() noexcept;

}  // namespace quaven::ziwei
