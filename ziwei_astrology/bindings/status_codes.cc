/*
 * Maps an engine status code to a static name and message by a linear search of one table, and to
 * a numeric category by the thousands band of its magnitude. Name and message both go through
 * find_status, so they always come from the same row, and a code not in the table gets the unknown
 * row. The category ignores the table, so unnamed codes still get a band.
 */
#include "ziwei_astrology/bindings/status_codes.h"

#include "ziwei_astrology/engine/status.h"

namespace quaven::ziwei {
namespace {

// One row of the table; name and message point at string literals, so callers may keep the
// pointers for the life of the program.
struct StatusEntry {
  StatusCode code;
  const char* name;
  const char* message;
};

// The first four are the engine's own statuses.
constexpr StatusEntry kStatusTable[] = {
    {kStatusOk, "QUAVEN_STATUS_OK", "ok"},
    {kStatusInvalidArgument, "QUAVEN_ERROR_INVALID_ARGUMENT", "invalid argument"},
    {kStatusOutOfMemory, "QUAVEN_ERROR_OUT_OF_MEMORY", "out of memory"},
    {kStatusInternalError, "QUAVEN_ERROR_INTERNAL", "internal error"},
    {-4, "QUAVEN_ERROR_UNSUPPORTED", "unsupported operation"},
    {-1001, "QUAVEN_EPHEMERIS_ERROR_NO_ROUTE", "no ephemeris route matches the request"},
    {-1002, "QUAVEN_EPHEMERIS_ERROR_COVERAGE_GAP", "ephemeris route exists but does not cover the requested time"},
    {-1003, "QUAVEN_EPHEMERIS_ERROR_LOAD_FAILED", "ephemeris block load failed"},
    {-1004, "QUAVEN_EPHEMERIS_ERROR_EVAL_FAILED", "ephemeris block evaluation failed"},
    {-1010, "QUAVEN_EPHEMERIS_ERROR_COMPOSITE_MISSING_COMPONENT", "composite ephemeris component is missing"},
    {-1011, "QUAVEN_EPHEMERIS_ERROR_COMPOSITE_COVERAGE_GAP",
     "composite ephemeris component does not cover the requested time"},
    {-1012, "QUAVEN_EPHEMERIS_ERROR_COMPOSITE_METHOD_MISMATCH",
     "composite ephemeris components use incompatible methods"},
    {-2001, "QUAVEN_FILE_ERROR_NOT_FOUND", "file not found"},
    {-2002, "QUAVEN_FILE_ERROR_BAD_FORMAT", "bad file format"},
    {-2003, "QUAVEN_FILE_ERROR_UNSUPPORTED_FORMAT", "unsupported file format"},
    {-2004, "QUAVEN_FILE_ERROR_DISCOVERY_FAILED", "file discovery failed"},
    {-3001, "QUAVEN_TIME_ERROR_EOP_OUT_OF_RANGE", "earth orientation data does not cover the requested time"},
    {-3002, "QUAVEN_TIME_ERROR_LEAP_SECOND_UNAVAILABLE", "leap second data is unavailable for the requested time"},
    {-5001, "QUAVEN_EVENT_ERROR_NOT_FOUND", "event was not found within the search bounds"},
    {-6001, "QUAVEN_RUNTIME_ERROR_NOT_INITIALIZED", "runtime service is not initialized"},
    {-6002, "QUAVEN_RUNTIME_ERROR_CACHE_INSERT_FAILED", "runtime cache insert failed"},
    {-6003, "QUAVEN_RUNTIME_ERROR_REGISTRY_FAILED", "runtime registry operation failed"},
};

// Returned for any code not in the table. Its code field is never compared, because find_status
// scans only kStatusTable, where 0 already matches the ok row.
constexpr StatusEntry kUnknownStatus = {0, "QUAVEN_STATUS_UNKNOWN", "unknown Quaven status"};

// Scans in table order and returns the first match, so a duplicated code would always resolve to
// its earlier row.
const StatusEntry& find_status(StatusCode status) noexcept {
  for (const StatusEntry& entry : kStatusTable)
    if (entry.code == status) return entry;
  return kUnknownStatus;
}

}  // namespace

const char* status_name(StatusCode status) noexcept { return find_status(status).name; }

const char* status_message(StatusCode status) noexcept { return find_status(status).message; }

int status_category(StatusCode status) noexcept {
  // Zero is success and gets its own category 0, apart from the 1..999 band.
  if (status == 0) return 0;
  // Unsigned negation, so the most negative status has a magnitude too.
  const std::uint32_t magnitude =
      status < 0 ? 0u - static_cast<std::uint32_t>(status) : static_cast<std::uint32_t>(status);
  constexpr int kBands[] = {1, 10, 20, 30, 40, 50, 60};
  // For example, -2003 has magnitude 2003 and band 2, so category 20; -4000 gives 40 though no
  // 4000s are named; the most negative int32 has magnitude 2147483648 and band 2147483, so 999.
  const std::uint32_t band = magnitude / 1000;
  return band < 7 ? kBands[band] : 999;
}

}  // namespace quaven::ziwei
