// TOML documents of a star catalog. This header pulls in toml11, which is
// slow to compile: only the two sources that parse and read catalog files
// include it, and no public header does.
#pragma once

#include <string>

#include <toml.hpp>

namespace quaven::ziwei::detail {

using TomlDocument = toml::value;

// TOML 1.0.0 exactly: every 1.1 addition and every library extension off.
toml::spec catalog_toml_spec() noexcept;

// Opens, parses and closes one file. The toml11 errors pass unchanged.
TomlDocument parse_toml_file(const std::string& path);

// Requires the integer format_version 1; another integer throws
// RuleLoadError(file, "format_version", "expected format_version 1, actual <n>").
void check_format_version(const std::string& file, const TomlDocument& document);

}  // namespace quaven::ziwei::detail
