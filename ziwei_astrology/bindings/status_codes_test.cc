/*
 * Checks the three status lookups against tables. Every named code must give its exact name,
 * message and category. A spread of unnamed codes must fall back to the unknown name and message
 * while still getting the band its magnitude implies. Each case runs under SCOPED_TRACE of its
 * code, so a failure names the code at fault.
 */
#include "ziwei_astrology/bindings/status_codes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace quaven::ziwei {
namespace {

// One expectation row. Name and message are nullptr in the unnamed table, where the test compares
// against the fixed unknown strings instead.
struct StatusCase {
  StatusCode code;
  const char* name;
  const char* message;
  int category;
};

// Mirrors the production table row for row and adds the category each code must land in; for
// example, -1012 has magnitude 1012, thousands band 1, and so category 10.
constexpr StatusCase kNamedStatuses[] = {
    {0, "QUAVEN_STATUS_OK", "ok", 0},
    {-1, "QUAVEN_ERROR_INVALID_ARGUMENT", "invalid argument", 1},
    {-2, "QUAVEN_ERROR_OUT_OF_MEMORY", "out of memory", 1},
    {-3, "QUAVEN_ERROR_INTERNAL", "internal error", 1},
    {-4, "QUAVEN_ERROR_UNSUPPORTED", "unsupported operation", 1},
    {-1001, "QUAVEN_EPHEMERIS_ERROR_NO_ROUTE", "no ephemeris route matches the request", 10},
    {-1002, "QUAVEN_EPHEMERIS_ERROR_COVERAGE_GAP", "ephemeris route exists but does not cover the requested time",
     10},
    {-1003, "QUAVEN_EPHEMERIS_ERROR_LOAD_FAILED", "ephemeris block load failed", 10},
    {-1004, "QUAVEN_EPHEMERIS_ERROR_EVAL_FAILED", "ephemeris block evaluation failed", 10},
    {-1010, "QUAVEN_EPHEMERIS_ERROR_COMPOSITE_MISSING_COMPONENT", "composite ephemeris component is missing", 10},
    {-1011, "QUAVEN_EPHEMERIS_ERROR_COMPOSITE_COVERAGE_GAP",
     "composite ephemeris component does not cover the requested time", 10},
    {-1012, "QUAVEN_EPHEMERIS_ERROR_COMPOSITE_METHOD_MISMATCH",
     "composite ephemeris components use incompatible methods", 10},
    {-2001, "QUAVEN_FILE_ERROR_NOT_FOUND", "file not found", 20},
    {-2002, "QUAVEN_FILE_ERROR_BAD_FORMAT", "bad file format", 20},
    {-2003, "QUAVEN_FILE_ERROR_UNSUPPORTED_FORMAT", "unsupported file format", 20},
    {-2004, "QUAVEN_FILE_ERROR_DISCOVERY_FAILED", "file discovery failed", 20},
    {-3001, "QUAVEN_TIME_ERROR_EOP_OUT_OF_RANGE", "earth orientation data does not cover the requested time", 30},
    {-3002, "QUAVEN_TIME_ERROR_LEAP_SECOND_UNAVAILABLE", "leap second data is unavailable for the requested time",
     30},
    {-5001, "QUAVEN_EVENT_ERROR_NOT_FOUND", "event was not found within the search bounds", 50},
    {-6001, "QUAVEN_RUNTIME_ERROR_NOT_INITIALIZED", "runtime service is not initialized", 60},
    {-6002, "QUAVEN_RUNTIME_ERROR_CACHE_INSERT_FAILED", "runtime cache insert failed", 60},
    {-6003, "QUAVEN_RUNTIME_ERROR_REGISTRY_FAILED", "runtime registry operation failed", 60},
};

TEST(StatusCodes, NamedStatusesHaveTheirNameMessageAndCategory) {
  for (const StatusCase& c : kNamedStatuses) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(status_name(c.code), c.name);
    EXPECT_STREQ(status_message(c.code), c.message);
    EXPECT_EQ(status_category(c.code), c.category);
  }
}

// Its magnitude, 2147483648, does not fit in int32, which is why status_category negates as
// unsigned; band 2147483 gives 999.
constexpr std::int32_t kMostNegative = std::numeric_limits<std::int32_t>::min();

// Codes without a name: near misses of named ones, the unnamed 4000s, the
// band edges, positive codes and the extremes.
constexpr StatusCase kUnnamedStatuses[] = {
    {-5, nullptr, nullptr, 1},       {-7, nullptr, nullptr, 1},       {5, nullptr, nullptr, 1},
    {1, nullptr, nullptr, 1},        {-999, nullptr, nullptr, 1},     {-1000, nullptr, nullptr, 10},
    {-1005, nullptr, nullptr, 10},   {-1999, nullptr, nullptr, 10},   {-2000, nullptr, nullptr, 20},
    {2001, nullptr, nullptr, 20},    {-3000, nullptr, nullptr, 30},   {-4000, nullptr, nullptr, 40},
    {-4001, nullptr, nullptr, 40},   {-4999, nullptr, nullptr, 40},   {-5000, nullptr, nullptr, 50},
    {-6000, nullptr, nullptr, 60},   {-6999, nullptr, nullptr, 60},   {-7000, nullptr, nullptr, 999},
    {7000, nullptr, nullptr, 999},   {-123456, nullptr, nullptr, 999},
    {std::numeric_limits<std::int32_t>::max(), nullptr, nullptr, 999},
    {kMostNegative, nullptr, nullptr, 999},
};

// Positive codes such as 5 and 2001 land in the same bands as their negatives, 1 and 20. The pairs
// -999/-1000, -1999/-2000 and -6999/-7000 pin where each category begins and ends.
TEST(StatusCodes, UnnamedStatusesAreUnknownWithTheirBand) {
  for (const StatusCase& c : kUnnamedStatuses) {
    SCOPED_TRACE(c.code);
    // Every unnamed code must reach the unknown row rather than a neighbour, including -5 just
    // past the last engine status and -1005 between two named ephemeris codes.
    EXPECT_STREQ(status_name(c.code), "QUAVEN_STATUS_UNKNOWN");
    EXPECT_STREQ(status_message(c.code), "unknown Quaven status");
    EXPECT_EQ(status_category(c.code), c.category);
  }
}

}  // namespace
}  // namespace quaven::ziwei
