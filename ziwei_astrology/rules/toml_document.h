// TOML documents of a star catalog. This header pulls in toml11, which is
// slow to compile: only the two sources that parse and read catalog files
// include it, and no public header does.
#pragma once

#include <string>
#include <string_view>

#include <toml.hpp>

#include "ziwei_astrology/engine/star_registry.h"
#include "ziwei_astrology/rules/catalog_snapshot.h"

namespace quaven::ziwei::detail {

using TomlDocument = toml::value;

// TOML 1.0.0 exactly: every 1.1 addition and every library extension off.
toml::spec catalog_toml_spec() noexcept;

// Opens, reads and closes one file, then parses it as parse_toml_bytes does.
TomlDocument parse_toml_file(const std::string& path);

// Parses the bytes of the file `path` after check_toml_bytes. The toml11
// errors pass unchanged.
TomlDocument parse_toml_bytes(const std::string& path, std::string_view bytes);

// Requires the integer format_version 1; another integer throws
// RuleLoadError(file, "format_version", "expected format_version 1, actual <n>").
void check_format_version(const std::string& file, const TomlDocument& document);

// Registers the stars of one array ("natal_stars" or "flow_stars") of a
// stars document; registry refusals become RuleLoadError at "<array>[<i>].key".
void load_star_list(const std::string& file, const TomlDocument& document, const std::string& array_key,
                    bool natal, StarRegistry& registry);

// The entry's `option`, or "option1" without one.
std::string entry_option_name(const TomlDocument& entry);

// Each files every entry of its rule array into `snapshot`, whose registry is
// already filled; `file` is the resolved path, the file part of every error.
void load_placement_rules(const std::string& file, const TomlDocument& document, ZiweiCatalogSnapshot& snapshot);
void load_brightness_rules(const std::string& file, const TomlDocument& document, ZiweiCatalogSnapshot& snapshot);
void load_sihua_rules(const std::string& file, const TomlDocument& document, ZiweiCatalogSnapshot& snapshot);
void load_master_rules(const std::string& file, const TomlDocument& document, ZiweiCatalogSnapshot& snapshot);

// True when the manifest's member `component` ("brightness" or "sihua"),
// of type `member_type`, is the manifest's own rule array rather than a
// selection table.
bool refers_to_profile(const std::string& profile_path, const TomlDocument& manifest, const std::string& component,
                       toml::value_t member_type);

// The manifest's option for a star or stem key of `component`: its
// selection table entry, else defaults.<component>, else "option1".
std::string profile_option_for(const TomlDocument& manifest, const std::string& component, const std::string& key);

// defaults.<component>, else "option1".
std::string default_option_for(const TomlDocument& manifest, const std::string& component);

}  // namespace quaven::ziwei::detail
