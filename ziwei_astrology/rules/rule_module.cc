#include "ziwei_astrology/rules/rule_module.h"

#include <stdexcept>
#include <utility>

#include "ziwei_astrology/rules/rule_errors.h"

namespace quaven::ziwei {
namespace {

constexpr const char* kNotInitialized = "ZiweiRuleModule is not initialized";

bool is_ascii_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

const std::string& ZiweiRuleModule::label() const { return data().label; }

const detail::ZiweiRuleModuleData& ZiweiRuleModule::data() const {
  if (!data_) throw std::logic_error(kNotInitialized);
  return *data_;
}

ZiweiRuleset::ZiweiRuleset(const std::vector<ZiweiRuleModule>& modules) : modules_(modules) {
  // Rulesets hold a handful of modules; a quadratic check needs no index.
  for (std::size_t i = 0; i < modules_.size(); ++i) {
    if (!modules_[i].valid()) throw std::invalid_argument("ruleset contains an invalid module");
    const std::string& label = modules_[i].label();
    for (std::size_t j = 0; j < i; ++j)
      if (modules_[j].label() == label)
        throw std::invalid_argument("duplicate rule module label '" + label + "'");
  }
}

ZiweiRuleset ZiweiRuleset::with_module(const ZiweiRuleModule& module) const {
  if (!module.valid()) throw std::invalid_argument("rule module is not initialized");
  std::vector<ZiweiRuleModule> combined;
  combined.reserve(modules_.size() + 1);
  combined = modules_;
  combined.push_back(module);
  return ZiweiRuleset(combined);
}

ZiweiRuleset ZiweiRuleset::with_json_module(const ZiweiModuleSource& source) const {
  return with_module(load_json_rule_module(source));
}

ZiweiRuleset ZiweiRuleset::without_module(const std::string& label) const {
  const std::string normalized = normalize_module_label(label);
  std::vector<ZiweiRuleModule> kept;
  kept.reserve(modules_.size());
  bool removed = false;
  for (const ZiweiRuleModule& module : modules_) {
    if (module.label() == normalized) {
      removed = true;
      continue;
    }
    kept.push_back(module);
  }
  if (!removed) throw std::invalid_argument("user rule module '" + normalized + "' does not exist");
  return ZiweiRuleset(kept);
}

std::string trim_ascii_space(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_ascii_space(text[begin])) ++begin;
  while (end > begin && is_ascii_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string normalize_module_label(const std::string& label) {
  std::string normalized = trim_ascii_space(label);
  if (normalized.empty()) throw RuleLoadError("rule module label must not be empty");
  return normalized;
}

}  // namespace quaven::ziwei
