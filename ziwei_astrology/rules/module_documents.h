// Reading a rule module's JSON documents into module data: star lists with
// their compiled placement rules, brightness rows, transformation patches and
// master tables. Star references stay unresolved until the merge.
#pragma once

#include "ziwei_astrology/rules/rule_module.h"

namespace quaven::ziwei {

// Content errors are RuleLoadErrors naming a document or key path, without
// the label; JSON syntax and other library errors become
// "JSON rule module '<label>': <what>" with the label as given.
ZiweiRuleModule load_json_rule_module(const ZiweiModuleSource& source);

}  // namespace quaven::ziwei
