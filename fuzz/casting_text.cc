// The casting-number text: the first byte carries gender and chart mode, the
// rest is the text. A text the digit check accepts must cast, and to the
// same chart as its casting number.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ziwei_astrology/engine/casting.h"
#include "ziwei_astrology/engine/casting_chart.h"
#include "ziwei_astrology/engine/testing/table_builder.h"

namespace {

using namespace quaven::ziwei;

// Builds a minimal table set: ziwei placed at its own anchor, lucun from year stem plus hour
// branch modulo 12, one flow star from the year stem, and every sihua slot pointing at ziwei.
ZiweiCompiledTables small_tables() {
  testing::TableBuilder b;
  const StarId ziwei = b.add_natal_star("ziwei", {input_source::kZiwei}, [](const auto& v) { return v[0]; });
  b.add_natal_star("lucun", {input_source::kLunarYearStem, input_source::kLunarHourBranch},
                   [](const auto& v) { return static_cast<std::uint8_t>((v[0] + v[1]) % 12); });
  b.add_flow_star("liu_lu", {input_source::kLunarYearStem}, [](const auto& v) { return v[0]; });
  b.set_sihua_all({ziwei, ziwei, ziwei, ziwei});
  return b.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ZiweiCompiledTables tables = small_tables();
  if (size == 0) return 0;
  // The two low bits give gender 0..3 and the next bits give mode 0..3, so the refused values
  // (gender 2 or 3, mode 3) are all reachable from the first byte.
  const std::uint8_t gender = data[0] & 3;  // 2 and 3 must be refused
  const std::uint8_t mode = static_cast<std::uint8_t>(data[0] >> 2) % 4;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  CastingChart chart;
  const int status = cast_from_number_text(text, gender, mode, tables, &chart);
  std::string digits;
  // If the digit normalizer refuses the text or an option is out of range, casting must have
  // failed too; a success here traps.
  if (detail::normalize_casting_digits(text, &digits) != 0 || gender > 1 || mode > 2) {
    if (status == 0) __builtin_trap();
    return 0;
  }
  std::uint32_t number = 0;
  // Otherwise the text is accepted, so casting must succeed, and the digits must convert to a
  // number below kCastingNumberCount that the chart records.
  if (status != 0 || detail::casting_number_from_digits(digits, &number) != 0) __builtin_trap();
  if (number >= kCastingNumberCount || chart.casting_number != static_cast<std::int32_t>(number)) __builtin_trap();
  CastingChart by_number;
  if (cast_from_number(number, gender, mode, tables, &by_number) != 0) __builtin_trap();
  // Casting by that number must then give the same input and positions as casting by text.
  if (by_number.core.input != chart.core.input || by_number.core.positions != chart.core.positions) __builtin_trap();
  return 0;
}
