// Names, messages and categories of the package's status codes, as the
// package's status raiser expects them. Pure tables: no Python here.
#pragma once

#include <cstdint>

namespace quaven::ziwei {

using StatusCode = std::int32_t;

// The static name of a status, "QUAVEN_STATUS_UNKNOWN" for one not in the
// table.
const char* status_name(StatusCode status) noexcept;

// The static message of a status, "unknown Quaven status" for one not in
// the table.
const char* status_message(StatusCode status) noexcept;

// 0 for success, otherwise the band of the magnitude by thousands: 1, 10,
// 20, 30, 40, 50, 60, and 999 from 7000 up. The sign does not matter.
int status_category(StatusCode status) noexcept;

}  // namespace quaven::ziwei
