#include "ziwei_astrology/rules/toml_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "ziwei_astrology/rules/rule_errors.h"
#include "ziwei_astrology/rules/toml_document.h"

namespace quaven::ziwei {

std::string resolve_rule_path(const std::string& manifest_path, const std::string& rule_path) {
  const bool absolute = (!rule_path.empty() && (rule_path[0] == '/' || rule_path[0] == '\\')) ||
                        (rule_path.size() >= 2 && rule_path[1] == ':');
  if (absolute) return rule_path;
  const std::size_t separator = manifest_path.find_last_of("/\\");
  std::string resolved =
      separator == std::string::npos ? std::string(".") : manifest_path.substr(0, separator);
  resolved += '/';
  resolved += rule_path;
  return resolved;
}

namespace detail {

namespace {

// Length of the UTF-8 sequence at `p`, or 0 when none starts there.
std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char lead = *p;
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;  // stray continuation, overlong C0/C1, or F5..FF
  }
  if (static_cast<std::size_t>(end - p) < length) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

bool is_valid_utf8_path(std::string_view path) noexcept {
  if (path.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(path.data());
  const auto* end = p + path.size();
  while (p < end) {
    const std::size_t length = utf8_sequence_length(p, end);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

namespace {

[[noreturn]] void throw_too_large(const std::string& path) {
  throw std::runtime_error("TOML file '" + path + "' is larger than " + std::to_string(kMaxTomlFileBytes) + " bytes");
}

}  // namespace

TomlFileHandle open_toml_file(const std::string& path) {
  if (path.size() >= (std::size_t{1} << 31)) throw std::runtime_error("TOML path is too long");
  if (!is_valid_utf8_path(path)) throw std::runtime_error("TOML path is not valid UTF-8");
  const std::string open_failed = "failed to open TOML file '" + path + "'";
  // The C library would stop at a NUL and open a shorter path.
  if (path.find('\0') != std::string::npos) throw WholeTextError(open_failed);

  // O_NONBLOCK keeps a FIFO without a writer from blocking the open; reads
  // of a regular file ignore it.
  errno = 0;
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR)
      throw RuleFileNotFoundError("TOML file not found '" + path + "'");
    throw std::runtime_error(open_failed);
  }
  // Directories, FIFOs, devices and the like read as empty, endless or never.
  struct stat info;
  if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(descriptor);
    throw std::runtime_error(open_failed);
  }
  if (static_cast<std::uint64_t>(info.st_size) > kMaxTomlFileBytes) {
    ::close(descriptor);
    throw_too_large(path);
  }
  TomlFileHandle file(fdopen(descriptor, "rb"));
  if (!file) {
    ::close(descriptor);
    throw std::runtime_error(open_failed);
  }
  return file;
}

std::string read_toml_file(const std::string& path) {
  TomlFileHandle file = open_toml_file(path);
  struct stat info;
  if (fstat(fileno(file.get()), &info) != 0) throw std::runtime_error("failed to read TOML file '" + path + "'");
  // It may have grown since the open.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxTomlFileBytes) throw_too_large(path);
  // One byte more than the size shows a file that does not hold what fstat
  // says: /proc and sysfs files, or one that changed after the open.
  std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t size = 0;
  while (size < bytes.size()) {
    const std::size_t got = std::fread(&bytes[size], 1, bytes.size() - size, file.get());
    if (got == 0) break;
    size += got;
  }
  if (std::ferror(file.get())) throw std::runtime_error("failed to read TOML file '" + path + "'");
  if (size != static_cast<std::size_t>(info.st_size))
    throw std::runtime_error("failed to open TOML file '" + path + "'");
  bytes.resize(size);
  return bytes;
}

namespace {

bool is_comment_control(unsigned char c) noexcept { return (c < 0x20 && c != '\t') || c == 0x7F; }

// True when `bytes` holds `c` three times from `at`.
bool triple(std::string_view bytes, std::size_t at, char c) noexcept {
  return at + 2 < bytes.size() && bytes[at] == c && bytes[at + 1] == c && bytes[at + 2] == c;
}

// Past the closing quotes of a multi-line string at `at`: three, plus up to
// two more that belong to the content.
std::size_t after_closing_triple(std::string_view bytes, std::size_t at, char c) noexcept {
  at += 3;
  for (int extra = 0; extra < 2 && at < bytes.size() && bytes[at] == c; ++extra) ++at;
  return at;
}

// Levels along the path of the value being read, summed: the keys and
// brackets of the [table] header in force, one level per open array or
// inline table plus the dots of the key that holds it, and the dots of the
// key being read. toml11 builds, copies and destroys that path recursively.
class PathNesting {
 public:
  // Levels so far, with `line` noted the first time they pass the limit.
  void reached(std::size_t line) noexcept {
    const std::size_t levels = (in_header_ ? 0 : header_levels_) + open_ + held_dots_ + key_dots_;
    if (levels > kMaxTomlNesting && too_deep_line_ == 0) too_deep_line_ = line;
  }
  // A line of code starts outside any bracket: a new key or header follows.
  void line_start() noexcept {
    key_dots_ = 0;
    in_key_ = true;
    at_line_start_ = true;
  }
  void code_byte(char c, std::size_t line) noexcept {
    if (c == ' ' || c == '\t') return;
    const bool first = at_line_start_;
    at_line_start_ = false;
    if (c == '[' && first && open_ == 0) {
      in_header_ = true;
      header_brackets_ = 0;
    }
    if (c == '.') {
      if (in_key_) {
        ++key_dots_;
        reached(line);
      }
    } else if (c == '=') {
      in_key_ = false;  // the key's dots stay in force for its value
    } else if (c == ',') {
      if (open_ > 0 && kinds_[open_ - 1] == '{') {
        key_dots_ = 0;
        in_key_ = true;
      }
    } else if (c == '[' || c == '{') {
      kinds_[open_] = c;  // the caller refuses more than kMaxTomlNesting open
      dots_[open_] = in_header_ ? 0 : key_dots_;
      held_dots_ += dots_[open_];
      ++open_;
      key_dots_ = 0;
      in_key_ = in_header_ || c == '{';
      if (in_header_ && open_ > header_brackets_) header_brackets_ = open_;
      reached(line);
    } else if (c == ']' || c == '}') {
      if (open_ == 0) return;
      --open_;
      held_dots_ -= dots_[open_];
      if (in_header_) {
        if (open_ == 0) {
          header_levels_ = header_brackets_ + key_dots_;
          in_header_ = false;
        }
      } else {
        key_dots_ = 0;
        in_key_ = false;
      }
    }
  }
  // Arrays and inline tables open here, header brackets included.
  std::size_t open_brackets() const noexcept { return open_; }
  // The first line where the path passed the limit, or 0.
  std::size_t too_deep_line() const noexcept { return too_deep_line_; }

 private:
  std::array<char, kMaxTomlNesting> kinds_{};
  std::array<std::size_t, kMaxTomlNesting> dots_{};
  std::size_t open_ = 0;
  std::size_t held_dots_ = 0;
  std::size_t key_dots_ = 0;
  std::size_t header_levels_ = 0;
  std::size_t header_brackets_ = 0;
  bool in_header_ = false;
  bool in_key_ = true;
  bool at_line_start_ = true;
  std::size_t too_deep_line_ = 0;
};

}  // namespace

void check_toml_bytes(const std::string& path, std::string_view bytes) {
  enum class State { kCode, kComment, kBasic, kMultiBasic, kLiteral, kMultiLiteral };
  State state = State::kCode;
  std::size_t line = 1;
  // Dots since the last key or value boundary: each one in a key nests a
  // table.
  std::size_t key_dots = 0;
  PathNesting path_nesting;
  // A path too deep is reported where its statement ends, so that a bracket
  // or dot limit met in the same statement keeps its own message; a fault
  // found later in the file comes after it.
  auto fail_if_too_deep = [&] {
    if (const std::size_t at = path_nesting.too_deep_line())
      throw std::runtime_error("TOML file '" + path + "' line " + std::to_string(at) +
                               ": tables, arrays and dotted keys nested deeper than " +
                               std::to_string(kMaxTomlNesting) + " levels");
  };
  auto fail_at_line = [&](const char* what) {
    fail_if_too_deep();
    throw std::runtime_error("TOML file '" + path + "' line " + std::to_string(line) + ": " + what);
  };
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      // No ASCII byte that steers the states below can be part of a
      // multi-byte character, so a valid one is skipped whole.
      const std::size_t length = utf8_sequence_length(data + i, data + bytes.size());
      if (length == 0) fail_at_line("invalid UTF-8");
      i += length;
      if (state == State::kCode) path_nesting.code_byte('x', line);
      continue;
    }
    if (c == '\n') {
      ++line;
      if (state == State::kCode || state == State::kComment) key_dots = 0;
      // A newline ends a comment; in a one-line string it is a fault that
      // toml11 reports, and ending the string there keeps the tracking sane.
      if (state == State::kComment || state == State::kBasic || state == State::kLiteral) state = State::kCode;
      if (state == State::kCode && path_nesting.open_brackets() == 0) {
        fail_if_too_deep();
        path_nesting.line_start();
      }
      ++i;
      continue;
    }
    switch (state) {
      case State::kCode:
        if (c == '#') {
          state = State::kComment;
        } else if (c == '"') {
          state = triple(bytes, i, '"') ? State::kMultiBasic : State::kBasic;
          if (state == State::kMultiBasic) i += 2;
        } else if (c == '\'') {
          state = triple(bytes, i, '\'') ? State::kMultiLiteral : State::kLiteral;
          if (state == State::kMultiLiteral) i += 2;
        } else if (c == '.') {
          if (++key_dots > kMaxTomlNesting)
            throw std::runtime_error("TOML file '" + path + "': dotted keys nested deeper than " +
                                     std::to_string(kMaxTomlNesting) + " levels");
        } else if (c == '[' || c == '{') {
          key_dots = 0;
          if (path_nesting.open_brackets() == kMaxTomlNesting)
            throw std::runtime_error("TOML file '" + path + "': arrays and inline tables nested deeper than " +
                                     std::to_string(kMaxTomlNesting) + " levels");
        } else if (c == '=' || c == ',' || c == ']' || c == '}') {
          key_dots = 0;
        }
        path_nesting.code_byte(c, line);
        ++i;
        break;
      case State::kComment:
        // CRLF line ends are fine; any other CR is a control character.
        if (is_comment_control(static_cast<unsigned char>(c)) &&
            !(c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n'))
          fail_at_line("control character in comment");
        ++i;
        break;
      case State::kBasic:
      case State::kMultiBasic:
        if (c == '\\') {
          // The escaped byte cannot end the string; a newline after the
          // backslash is left for the loop to count, and a byte of a
          // multi-byte character for its check.
          const bool skip = i + 1 < bytes.size() && bytes[i + 1] != '\n' &&
                            static_cast<unsigned char>(bytes[i + 1]) < 0x80;
          i += skip ? 2 : 1;
        } else if (state == State::kBasic && c == '"') {
          state = State::kCode;
          ++i;
        } else if (state == State::kMultiBasic && triple(bytes, i, '"')) {
          state = State::kCode;
          i = after_closing_triple(bytes, i, '"');
        } else {
          ++i;
        }
        break;
      case State::kLiteral:
        if (c == '\'') state = State::kCode;
        ++i;
        break;
      case State::kMultiLiteral:
        if (triple(bytes, i, '\'')) {
          state = State::kCode;
          i = after_closing_triple(bytes, i, '\'');
        } else {
          ++i;
        }
        break;
    }
  }
  fail_if_too_deep();
}

toml::spec catalog_toml_spec() noexcept {
  toml::spec spec = toml::spec::v(1, 0, 0);
  spec.v1_1_0_allow_control_characters_in_comments = false;
  spec.v1_1_0_allow_newlines_in_inline_tables = false;
  spec.v1_1_0_allow_trailing_comma_in_inline_tables = false;
  spec.v1_1_0_allow_non_english_in_bare_keys = false;
  spec.v1_1_0_add_escape_sequence_e = false;
  spec.v1_1_0_add_escape_sequence_x = false;
  spec.v1_1_0_make_seconds_optional = false;
  spec.ext_hex_float = false;
  spec.ext_num_suffix = false;
  spec.ext_null_value = false;
  return spec;
}

TomlDocument parse_toml_bytes(const std::string& path, std::string_view bytes) {
  check_toml_bytes(path, bytes);
  return toml::parse(std::vector<unsigned char>(bytes.begin(), bytes.end()), std::string(path),
                     catalog_toml_spec());
}

TomlDocument parse_toml_file(const std::string& path) { return parse_toml_bytes(path, read_toml_file(path)); }

void check_format_version(const std::string& file, const TomlDocument& document) {
  const std::int64_t version = document.at("format_version").as_integer();
  if (version != 1)
    throw RuleLoadError(file, "format_version", "expected format_version 1, actual " + std::to_string(version));
}

}  // namespace detail
}  // namespace quaven::ziwei
