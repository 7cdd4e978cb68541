/*
 * Defines the rule error constructors and exception_text. Each error keeps its full text in a
 * shared string beside what(), because what() stops at the first NUL byte.
 */
#include "ziwei_astrology/rules/rule_errors.h"

namespace quaven::ziwei {
namespace {

// Example: file "a.toml", key "k" and message "m" give "a.toml: k: m". The 4 extra reserved bytes
// hold the two ": " separators.
std::string join_parts(const std::string& file, const std::string& key, const std::string& message) {
  std::string text;
  text.reserve(file.size() + key.size() + message.size() + 4);
  text.append(file).append(": ").append(key).append(": ").append(message);
  return text;
}

}  // namespace

RuleLoadError::RuleLoadError(const std::string& message)
    : std::runtime_error(message), message_(std::make_shared<const std::string>(message)) {}

RuleLoadError::RuleLoadError(const std::string& file, const std::string& key, const std::string& message)
    : RuleLoadError(join_parts(file, key, message)) {}

RuleFileNotFoundError::RuleFileNotFoundError(const std::string& message) : RuleLoadError(message) {}

namespace detail {

WholeTextError::WholeTextError(const std::string& text)
    : std::runtime_error(text), text_(std::make_shared<const std::string>(text)) {}

std::string exception_text(const std::exception& error) {
  // A WholeTextError yields its stored text, NUL bytes included; any other exception yields
  // what(), cut at its first NUL.
  if (const auto* whole = dynamic_cast<const WholeTextError*>(&error)) return whole->text();
  return error.what();
}

}  // namespace detail

}  // namespace quaven::ziwei
