// Access to the TOML files of a star catalog: rule paths and the checked
// opening of a file by its UTF-8 path. The parsing itself lives in
// toml_document.h, which only the loaders include.
#pragma once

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

// Opens a TOML file for binary reading. Throws std::runtime_error "TOML
// path is too long", "TOML path is not valid UTF-8" or "failed to open TOML
// file '<path>'" (also for a directory or a path holding a NUL byte), and
// RuleFileNotFoundError "TOML file not found '<path>'".
TomlFileHandle open_toml_file(const std::string& path);

}  // namespace detail
}  // namespace quaven::ziwei
