// Access to the TOML files of a star catalog: rule paths and the checked
// opening of a file by its UTF-8 path. The parsing itself lives in
// toml_document.h, which only the loaders include.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace quaven::ziwei {

// The path under which a rule file named in a manifest is opened. Absolute
// rule paths ("/x", "\x", "D:x") are kept; others are joined with "/" to
// the manifest's directory ("." when it has none). Nothing is normalised.
std::string resolve_rule_path(const std::string& manifest_path, const std::string& rule_path);

namespace detail {

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above
// U+10FFFF. The empty text is not a valid path and yields false.
bool is_valid_utf8_path(std::string_view path) noexcept;

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using TomlFileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Far above any real catalog file, low enough to read at once.
constexpr std::size_t kMaxTomlFileBytes = std::size_t{4} << 20;
// Deeper arrays, inline tables or dotted keys, alone or summed along a
// value's path, would overflow toml11's recursive parse, copy or destruction.
constexpr std::size_t kMaxTomlNesting = 128;

// Opens a regular TOML file for binary reading without blocking on FIFOs or
// devices. Throws std::runtime_error "TOML path is too long", "TOML path is
// not valid UTF-8", "failed to open TOML file '<path>'" (also for anything
// that is not a regular file or a path holding a NUL byte) or "TOML file
// '<path>' is larger than <n> bytes", and RuleFileNotFoundError "TOML file
// not found '<path>'".
TomlFileHandle open_toml_file(const std::string& path);

// The whole file, opened as above; std::runtime_error "failed to read TOML
// file '<path>'" when it cannot be read, the size text above when it grew
// past the limit, and the open failure text when it holds more or less than
// its size (files in /proc).
std::string read_toml_file(const std::string& path);

// One pass over a file's bytes before toml11 sees them, tracking strings and
// comments. Refuses invalid UTF-8 anywhere, a control character other than
// tab inside a comment, arrays or inline tables nested deeper than
// kMaxTomlNesting, as many dots in one key, and a value whose path (header
// keys, key dots and brackets summed) is deeper. Throws std::runtime_error
// naming `path`, and the line for all but the first two nesting limits.
void check_toml_bytes(const std::string& path, std::string_view bytes);

}  // namespace detail
}  // namespace quaven::ziwei
