/*
 * Turns a casting number into a chart by four routes: a number given directly, a digit string
 * hashed to a number, a random source, or a ready ChartInput. Numbers are decoded into ChartInput
 * and built by detail::build_casting_core into a CastingChart. The chart records the number, the
 * method and, for text, the normalized digits. Public overloads wrap their tables in a TableSource
 * and call guarded helpers that return status_from_exception() for any exception; every route
 * builds the chart in a local and moves it into *out only on success.
 */
#include "ziwei_astrology/engine/casting.h"

#include <sys/random.h>

#include <cerrno>
#include <utility>

#include "ziwei_astrology/engine/casting_chart.h"
#include "ziwei_astrology/engine/chart_core.h"

namespace quaven::ziwei {

// Reads the number as mixed radix, lowest digit first: hour base 12, day base 30, month base 12,
// with the rest n feeding both year stem and branch. Example: 4321 gives hour 1, day 1, month 1
// and n 1, so stem 1 and branch 1.
int decode_casting_number(std::uint32_t number, ChartInput* out) {
  if (out == nullptr || number >= kCastingNumberCount) return kStatusInvalidArgument;
  const std::uint32_t n = number / 4320;
  out->hour_branch = static_cast<std::int32_t>(number % 12);
  out->day = static_cast<std::int32_t>((number / 12) % 30 + 1);
  out->month = static_cast<std::int32_t>((number / 360) % 12 + 1);
  out->year_stem = static_cast<std::int32_t>(n % 10);
  out->year_branch = static_cast<std::int32_t>(n % 12);
  return kStatusOk;
}

// Fills one uint32 from getrandom and retries only when a signal interrupts the call; a short read
// or any other error gives an internal error. The context is ignored.
int system_random_source(void* /*context*/, std::uint32_t* out) {
  if (out == nullptr) return kStatusInvalidArgument;
  std::uint32_t value = 0;
  for (;;) {
    const ssize_t got = getrandom(&value, sizeof value, 0);
    if (got == static_cast<ssize_t>(sizeof value)) break;
    if (got < 0 && errno == EINTR) continue;
    return kStatusInternalError;
  }
  *out = value;
  return kStatusOk;
}

namespace detail {

int normalize_casting_digits(std::string_view text, std::string* out) {
  if (out == nullptr || text.empty()) return kStatusInvalidArgument;
  for (char c : text)
    if (c < '0' || c > '9') return kStatusInvalidArgument;
  // Leading zeros are dropped, so 007 and 7 hash to the same number; all zeros, such as 000,
  // become 0.
  const std::size_t first = text.find_first_not_of('0');
  *out = first == std::string_view::npos ? std::string_view("0") : text.substr(first);
  return kStatusOk;
}

// Deterministic: the same digits always give the same number. The hash of prefix and digits seeds
// mulberry32_next. Draws at or above kCastingDrawBound are rejected, up to kCastingMaxDraws times,
// and the accepted draw is reduced modulo kCastingNumberCount.
int casting_number_from_digits(std::string_view digits, std::uint32_t* number) {
  if (number == nullptr) return kStatusInvalidArgument;
  // FNV-1a runs byte by byte, so the prefix and the digits need no joined copy.
  std::uint32_t h = fnv1a32(kCastingTextPrefix);
  for (char c : digits) {
    h ^= static_cast<unsigned char>(c);
    // 0x01000193 is the 32-bit FNV prime.
    h *= 0x01000193u;
  }
  std::uint32_t state = h;
  for (int i = 0; i < kCastingMaxDraws; ++i) {
    const std::uint32_t r = mulberry32_next(&state);
    if (r < kCastingDrawBound) {
      *number = r % kCastingNumberCount;
      return kStatusOk;
    }
  }
  // Reached only when every draw was rejected; *number is then left as it was.
  return kStatusInternalError;
}

int casting_number_from_source(RandomSource source, void* context, std::uint32_t* number) {
  if (number == nullptr) return kStatusInvalidArgument;
  // Uses the same rejection loop as the digit route. A null source means the system source, which
  // ignores the context it is still passed.
  if (source == nullptr) source = system_random_source;
  for (int i = 0; i < kCastingMaxDraws; ++i) {
    std::uint32_t value = 0;
    const int status = source(context, &value);
    // Source statuses below kStatusInvalidArgument pass through. Any other failure, including a
    // positive value, becomes kStatusInvalidArgument, so the caller always sees a negative status.
    if (status != kStatusOk) return status < kStatusInvalidArgument ? status : kStatusInvalidArgument;
    if (value < kCastingDrawBound) {
      *number = value % kCastingNumberCount;
      return kStatusOk;
    }
  }
  return kStatusInternalError;
}

}  // namespace detail

namespace {

using detail::TableSource;

int cast_input(const ChartInput& input, std::uint8_t gender, std::uint8_t chart_mode, TableSource tables,
               CastingChart* out, const std::uint8_t* bureau) {
  if (out == nullptr) return kStatusInvalidArgument;
  CastingChart chart;
  chart.chart_mode = chart_mode;
  if (const int status = detail::build_casting_core(input, gender, chart_mode, tables, &chart.core, bureau);
      status != kStatusOk)
    return status;
  *out = std::move(chart);
  return kStatusOk;
}

// Casts the decoded number into a working chart and records how.
int cast_number(std::uint32_t number, std::uint8_t gender, std::uint8_t chart_mode, TableSource tables,
                CastingMethod method, CastingChart* chart) {
  ChartInput input;
  if (const int status = decode_casting_number(number, &input); status != kStatusOk) return status;
  if (const int status = cast_input(input, gender, chart_mode, tables, chart, nullptr); status != kStatusOk)
    return status;
  // cast_input has already replaced *chart by a move, so these fields must be written after it or
  // they would be lost.
  chart->casting_number = static_cast<std::int32_t>(number);
  chart->method = method;
  return kStatusOk;
}

int cast_input_guarded(const ChartInput& input, std::uint8_t gender, std::uint8_t chart_mode, TableSource tables,
                       CastingChart* out, const std::uint8_t* bureau) {
  try {
    return cast_input(input, gender, chart_mode, tables, out, bureau);
  } catch (...) {
    return status_from_exception();
  }
}

int cast_number_guarded(std::uint32_t number, std::uint8_t gender, std::uint8_t chart_mode, TableSource tables,
                        CastingChart* out) {
  // Checked here as well as in decode_casting_number, so an out-of-range number is refused before
  // a chart is constructed.
  if (out == nullptr || number >= kCastingNumberCount) return kStatusInvalidArgument;
  try {
    CastingChart chart;
    if (const int status = cast_number(number, gender, chart_mode, tables, kCastFromNumber, &chart);
        status != kStatusOk)
      return status;
    *out = std::move(chart);
    return kStatusOk;
  } catch (...) {
    return status_from_exception();
  }
}

int cast_text_guarded(std::string_view text, std::uint8_t gender, std::uint8_t chart_mode, TableSource tables,
                      CastingChart* out) {
  if (out == nullptr) return kStatusInvalidArgument;
  try {
    std::string digits;
    if (const int status = detail::normalize_casting_digits(text, &digits); status != kStatusOk) return status;
    std::uint32_t number = 0;
    if (const int status = detail::casting_number_from_digits(digits, &number); status != kStatusOk)
      return status;
    CastingChart chart;
    if (const int status = cast_number(number, gender, chart_mode, tables, kCastFromNumberText, &chart);
        status != kStatusOk)
      return status;
    // Stores the normalized digits, so a text of 007 is recorded as 7.
    chart.number_text = std::move(digits);
    *out = std::move(chart);
    return kStatusOk;
  } catch (...) {
    return status_from_exception();
  }
}

int cast_random_guarded(std::uint8_t gender, std::uint8_t chart_mode, TableSource table_source, CastingChart* out,
                        RandomSource source, void* context) {
  // Refuse what the build would refuse before spending any draw.
  if (out == nullptr || gender > 1 || chart_mode > 2) return kStatusInvalidArgument;
  const ZiweiCompiledTables* tables = table_source.usable();
  if (tables == nullptr) return kStatusInvalidArgument;
  try {
    std::uint32_t number = 0;
    if (const int status = detail::casting_number_from_source(source, context, &number); status != kStatusOk)
      return status;
    CastingChart chart;
    // The pointer from usable() is wrapped again with TableSource::checked for the build.
    if (const int status = cast_number(number, gender, chart_mode, TableSource::checked(*tables), kCastRandom, &chart);
        status != kStatusOk)
      return status;
    *out = std::move(chart);
    return kStatusOk;
  } catch (...) {
    return status_from_exception();
  }
}

}  // namespace

int cast_from_input(const ChartInput& input, std::uint8_t gender, std::uint8_t chart_mode,
                    const ZiweiCompiledTables& tables, CastingChart* out, const std::uint8_t* bureau) {
  // The overloads differ only in the TableSource they build: unchecked for raw ZiweiCompiledTables
  // and of for ValidatedTables.
  return cast_input_guarded(input, gender, chart_mode, TableSource::unchecked(tables), out, bureau);
}

int cast_from_input(const ChartInput& input, std::uint8_t gender, std::uint8_t chart_mode,
                    const ValidatedTables& tables, CastingChart* out, const std::uint8_t* bureau) {
  return cast_input_guarded(input, gender, chart_mode, TableSource::of(tables), out, bureau);
}

int cast_from_number(std::uint32_t number, std::uint8_t gender, std::uint8_t chart_mode,
                     const ZiweiCompiledTables& tables, CastingChart* out) {
  return cast_number_guarded(number, gender, chart_mode, TableSource::unchecked(tables), out);
}

int cast_from_number(std::uint32_t number, std::uint8_t gender, std::uint8_t chart_mode,
                     const ValidatedTables& tables, CastingChart* out) {
  return cast_number_guarded(number, gender, chart_mode, TableSource::of(tables), out);
}

int cast_from_number_text(std::string_view text, std::uint8_t gender, std::uint8_t chart_mode,
                          const ZiweiCompiledTables& tables, CastingChart* out) {
  return cast_text_guarded(text, gender, chart_mode, TableSource::unchecked(tables), out);
}

int cast_from_number_text(std::string_view text, std::uint8_t gender, std::uint8_t chart_mode,
                          const ValidatedTables& tables, CastingChart* out) {
  return cast_text_guarded(text, gender, chart_mode, TableSource::of(tables), out);
}

int cast_random(std::uint8_t gender, std::uint8_t chart_mode, const ZiweiCompiledTables& tables, CastingChart* out,
                RandomSource source, void* context) {
  return cast_random_guarded(gender, chart_mode, TableSource::unchecked(tables), out, source, context);
}

int cast_random(std::uint8_t gender, std::uint8_t chart_mode, const ValidatedTables& tables, CastingChart* out,
                RandomSource source, void* context) {
  return cast_random_guarded(gender, chart_mode, TableSource::of(tables), out, source, context);
}

}  // namespace quaven::ziwei
