// The JSON reader on arbitrary bytes: a value or a JsonError, nothing else.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ziwei_astrology/rules/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const quaven::ziwei::detail::JsonValue value = quaven::ziwei::detail::parse_json(text);
    // A copy walks the whole tree once more.
    const quaven::ziwei::detail::JsonValue copy = value;
    (void)copy;
  } catch (const quaven::ziwei::detail::JsonError&) {
  }
  return 0;
}
