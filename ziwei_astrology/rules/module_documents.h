// Reading a rule module's JSON documents into module data: star lists with
// their compiled placement rules, brightness rows, transformation patches and
// master tables. Star references stay unresolved until the merge.
#pragma once

#include <cstdint>

#include "ziwei_astrology/rules/rule_module.h"

namespace quaven::ziwei {

// Far above any real rule (the largest traditional one has a few thousand
// cells), low enough that a module compiles in well under a second.
constexpr std::uint64_t kMaxRuleTableCells = std::uint64_t{1} << 20;
constexpr std::uint64_t kMaxModuleTableCells = std::uint64_t{4} << 20;

// Content errors are RuleLoadErrors naming a document or key path, without
// the label; JSON syntax and other library errors become
// "JSON rule module '<label>': <what>" with the label as given, and so do
// the refusals of a rule table or a module above its cell limit, checked
// before the table is built.
ZiweiRuleModule load_json_rule_module(const ZiweiModuleSource& source);

}  // namespace quaven::ziwei
