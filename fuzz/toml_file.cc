// One TOML rule file: the byte pre-check and toml11's parse, then the
// format_version check. Every refusal is an exception, never a hang.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "ziwei_astrology/rules/toml_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quaven::ziwei;
  try {
    const detail::TomlDocument document =
        detail::parse_toml_bytes("fuzz.toml", std::string_view(reinterpret_cast<const char*>(data), size));
    detail::check_format_version("fuzz.toml", document);
  } catch (const std::exception&) {
    // Rule errors, toml11's syntax, type and key errors, and the pre-check's
    // refusals.
  }
  return 0;
}
