// Errors raised while reading rule catalogs, rule modules and compiling
// option selections.
#pragma once

#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace quaven::ziwei {

// Bad rule content. The three-part form reads "<file>: <key>: <message>".
class RuleLoadError : public std::runtime_error {
 public:
  explicit RuleLoadError(const std::string& message);
  RuleLoadError(const std::string& file, const std::string& key, const std::string& message);

  // The whole text: what() ends at the first NUL byte, which a path or a
  // label taken from the caller may hold.
  const std::string& message() const noexcept { return *message_; }

 private:
  // Shared so that copying the exception cannot throw.
  std::shared_ptr<const std::string> message_;
};

// A TOML rule file that does not exist: "TOML file not found '<path>'".
class RuleFileNotFoundError : public RuleLoadError {
 public:
  explicit RuleFileNotFoundError(const std::string& message);
};

namespace detail {

// A failure outside the rule content (file access, say) whose text may hold
// NUL bytes; the wrapping policy keeps its whole text.
class WholeTextError : public std::runtime_error {
 public:
  explicit WholeTextError(const std::string& text);
  const std::string& text() const noexcept { return *text_; }

 private:
  std::shared_ptr<const std::string> text_;
};

// What the wrapping policy rebuilds from: the whole text of a
// WholeTextError, else what().
std::string exception_text(const std::exception& error);

// The loaders' wrapping policy: runs `operation`; a RuleLoadError or
// std::bad_alloc leaving it passes unchanged, so no message gets a second
// file part, and any other std::exception is replaced by the RuleLoadError
// that `replacement` builds from its text (a const std::string&).
template <typename Operation, typename Replacement>
decltype(auto) run_guarded(Operation&& operation, Replacement&& replacement) {
  try {
    return operation();
  } catch (const RuleLoadError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    throw replacement(exception_text(error));
  }
}

}  // namespace detail
}  // namespace quaven::ziwei
