/*
 * Implements the module handle's checked accessors and the ruleset's add and remove operations. A
 * ruleset keeps its modules in a vector and their labels in a set of string views into each
 * module's own data, so append has to change both together. with_module on an lvalue copies the
 * ruleset and then grows the copy through the rvalue overload. without_module filters the list and
 * rebuilds it through the validating constructor, which fills a fresh label set. Labels are
 * normalised by trimming four ASCII blanks, and an empty result is refused.
 */
#include "ziwei_astrology/rules/rule_module.h"

#include <stdexcept>
#include <utility>

#include "ziwei_astrology/rules/rule_errors.h"

namespace quaven::ziwei {
namespace {

// Shared by label() and data(), so every accessor reports an empty handle with the same message.
constexpr const char* kNotInitialized = "ZiweiRuleModule is not initialized";

// Only these four bytes count as blanks; form feed, vertical tab, NUL and bytes above 0x7F stay as
// content.
bool is_ascii_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

const std::string& ZiweiRuleModule::label() const { return data().label; }

const detail::ZiweiRuleModuleData& ZiweiRuleModule::data() const {
  // Every accessor passes through here, so an empty handle throws logic_error instead of
  // dereferencing null.
  if (!data_) throw std::logic_error(kNotInitialized);
  return *data_;
}

// Each handle is checked before it is appended, so the first fault in list order decides the
// message. For {a, empty, a} the empty handle is reported, not the repeat.
ZiweiRuleset::ZiweiRuleset(const std::vector<ZiweiRuleModule>& modules) {
  modules_.reserve(modules.size());
  labels_.reserve(modules.size());
  for (const ZiweiRuleModule& module : modules) {
    if (!module.valid()) throw std::invalid_argument("ruleset contains an invalid module");
    append(module);
  }
}

void ZiweiRuleset::append(const ZiweiRuleModule& module) {
  const std::string& label = module.label();
  // The duplicate check runs before any change, so a refused label leaves both containers
  // untouched.
  if (labels_.count(label) != 0) throw std::invalid_argument("duplicate rule module label '" + label + "'");
  // The inserted label is a view into this handle's data, and it stays valid because the handle
  // stored here shares that data.
  modules_.push_back(module);
  try {
    labels_.insert(label);
  } catch (...) {
    modules_.pop_back();  // keep the list and its labels in step
    throw;
  }
}

ZiweiRuleset ZiweiRuleset::with_module(const ZiweiRuleModule& module) const& {
  // The copy is grown through the rvalue overload, so the checks and append live in one place.
  ZiweiRuleset combined(*this);
  return std::move(combined).with_module(module);
}

ZiweiRuleset ZiweiRuleset::with_module(const ZiweiRuleModule& module) && {
  if (!module.valid()) throw std::invalid_argument("rule module is not initialized");
  append(module);
  return std::move(*this);
}

ZiweiRuleset ZiweiRuleset::with_json_module(const ZiweiModuleSource& source) const {
  return with_module(load_json_rule_module(source));
}

ZiweiRuleset ZiweiRuleset::without_module(const std::string& label) const {
  // Normalising first lets " b\t" remove "b". The comparison is byte for byte, so case still
  // matters.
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
  // Rebuilding through the constructor gives the new ruleset its own label set, with views into
  // the kept modules.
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
