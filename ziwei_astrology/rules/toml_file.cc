#include "ziwei_astrology/rules/toml_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "ziwei_astrology/rules/rule_errors.h"
#include "ziwei_astrology/rules/toml_document.h"

namespace quaven::ziwei {

std::string resolve_rule_path(const std::string& manifest_path, const std::string& rule_path) {
  const bool absolute = (!rule_path.empty() && (rule_path[0] == '/' || rule_path[0] == '\\')) ||
                        (rule_path.size() >= 2 && rule_path[1] == ':');
  if (absolute) return rule_path;
  const std::size_t separator = manifest_path.find_last_of("/\\");
  std::string resolved =
      separator == std::string::npos ? std::string(".") : manifest_path.substr(0, separator);
  resolved += '/';
  resolved += rule_path;
  return resolved;
}

namespace detail {

bool is_valid_utf8_path(std::string_view path) noexcept {
  if (path.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(path.data());
  const auto* end = p + path.size();
  auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (p < end) {
    const unsigned char lead = *p;
    if (lead < 0x80) {
      ++p;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;  // stray continuation, overlong C0/C1, or F5..FF
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i)
      if (!continuation(p[i])) return false;
    p += length;
  }
  return true;
}

TomlFileHandle open_toml_file(const std::string& path) {
  if (path.size() >= (std::size_t{1} << 31)) throw std::runtime_error("TOML path is too long");
  if (!is_valid_utf8_path(path)) throw std::runtime_error("TOML path is not valid UTF-8");
  // The C library would stop at a NUL and open a shorter path.
  if (path.find('\0') != std::string::npos)
    throw WholeTextError("failed to open TOML file '" + path + "'");

  errno = 0;
  TomlFileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR)
      throw RuleFileNotFoundError("TOML file not found '" + path + "'");
    throw std::runtime_error("failed to open TOML file '" + path + "'");
  }
  // Opening a directory for reading succeeds here; reading it would not.
  struct stat info;
  if (fstat(fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode))
    throw std::runtime_error("failed to open TOML file '" + path + "'");
  return file;
}

toml::spec catalog_toml_spec() noexcept {
  toml::spec spec = toml::spec::v(1, 0, 0);
  spec.v1_1_0_allow_control_characters_in_comments = false;
  spec.v1_1_0_allow_newlines_in_inline_tables = false;
  spec.v1_1_0_allow_trailing_comma_in_inline_tables = false;
  spec.v1_1_0_allow_non_english_in_bare_keys = false;
  spec.v1_1_0_add_escape_sequence_e = false;
  spec.v1_1_0_add_escape_sequence_x = false;
  spec.v1_1_0_make_seconds_optional = false;
  spec.ext_hex_float = false;
  spec.ext_num_suffix = false;
  spec.ext_null_value = false;
  return spec;
}

TomlDocument parse_toml_file(const std::string& path) {
  TomlFileHandle file = open_toml_file(path);
  return toml::parse(file.get(), std::string(path), catalog_toml_spec());
}

void check_format_version(const std::string& file, const TomlDocument& document) {
  const std::int64_t version = document.at("format_version").as_integer();
  if (version != 1)
    throw RuleLoadError(file, "format_version", "expected format_version 1, actual " + std::to_string(version));
}

}  // namespace detail
}  // namespace quaven::ziwei
