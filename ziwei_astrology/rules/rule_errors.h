// Errors raised while reading rule catalogs, rule modules and compiling
// option selections.
#pragma once

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace quaven::ziwei {

// Bad rule content. The three-part form reads "<file>: <key>: <message>".
class RuleLoadError : public std::runtime_error {
 public:
  explicit RuleLoadError(const std::string& message);
  RuleLoadError(const std::string& file, const std::string& key, const std::string& message);
};

// A TOML rule file that does not exist: "TOML file not found '<path>'".
class RuleFileNotFoundError : public RuleLoadError {
 public:
  explicit RuleFileNotFoundError(const std::string& message);
};

namespace detail {

// The loaders' wrapping policy: runs `operation`; a RuleLoadError or
// std::bad_alloc leaving it passes unchanged, so no message gets a second
// file part, and any other std::exception is replaced by the RuleLoadError
// that `replacement` builds from its what() text.
template <typename Operation, typename Replacement>
decltype(auto) run_guarded(Operation&& operation, Replacement&& replacement) {
  try {
    return operation();
  } catch (const RuleLoadError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    throw replacement(error.what());
  }
}

}  // namespace detail
}  // namespace quaven::ziwei
