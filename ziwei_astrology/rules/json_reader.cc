/*
 * A recursive-descent JSON parser. parse_json points a JsonCursor at the text, and parse_value
 * picks a helper from the next byte: string, number, array, object or literal. Every helper moves
 * the one shared position forward and calls fail, which throws, at the first fault, so no partial
 * tree escapes. Arrays and objects pass depth + 1 to their children, and parse_value checks that
 * depth. Numbers are checked against the grammar by hand before a classic-locale stream converts
 * them. Strings decode their escapes into UTF-8, including surrogate pairs.
 */
#include "ziwei_astrology/rules/json_reader.h"

#include <cmath>
#include <locale>
#include <sstream>
#include <utility>

namespace quaven::ziwei::detail {
namespace {

bool at_end(const JsonCursor& cursor) noexcept { return cursor.position >= cursor.text->size(); }

// Indexes without a bounds check, so each caller first tests at_end or uses next_is.
char peek(const JsonCursor& cursor) noexcept { return (*cursor.text)[cursor.position]; }

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Only the four JSON whitespace bytes are skipped; a form feed or vertical tab stops here and
// later fails as an unexpected token.
void skip_whitespace(JsonCursor& cursor) noexcept {
  while (!at_end(cursor)) {
    const char c = peek(cursor);
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++cursor.position;
  }
}

// True when the next byte exists and is `c`.
bool next_is(const JsonCursor& cursor, char c) noexcept { return !at_end(cursor) && peek(cursor) == c; }

void skip_digits(JsonCursor& cursor) noexcept {
  while (!at_end(cursor) && is_digit(peek(cursor))) ++cursor.position;
}

// Encodes one code point as 1 to 4 bytes. For example, 0xE9 gives 0xC0|3 = 0xC3, then 0x80|0x29 =
// 0xA9. Callers pass at most 0x10FFFF, the largest value a surrogate pair can form.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// The stream reads an underflow as 0 or a subnormal without failing; both
// are range errors. A zero is one only when the mantissa has a non-zero digit.
bool underflowed(const std::string& text, std::uint64_t start, std::uint64_t mantissa_end, double value) noexcept {
  if (std::fpclassify(value) == FP_SUBNORMAL) return true;
  if (value != 0) return false;
  // Only the digits before the exponent are scanned. So "1e-400" reads as 0 with a digit 1 and is
  // refused, while "0.000e-400" has only zeros and stays a valid 0.
  for (std::uint64_t i = start; i < mantissa_end; ++i)
    if (text[i] >= '1' && text[i] <= '9') return true;
  return false;
}

// The grammar is checked first, so the stream only ever sees a valid number
// text; it refuses what a double cannot hold.
JsonValue parse_number(JsonCursor& cursor) {
  const std::uint64_t start = cursor.position;
  if (next_is(cursor, '-')) ++cursor.position;
  // A leading 0 ends the integer part. In "012" only "0" is taken as the number, and the leftover
  // "1" then fails in the caller as "expected ',' or ']'" or as "unexpected trailing input".
  if (next_is(cursor, '0')) {
    ++cursor.position;
  } else if (!at_end(cursor) && peek(cursor) >= '1' && peek(cursor) <= '9') {
    skip_digits(cursor);
  } else {
    // fail never returns, so "-" alone or "-x" stops here.
    cursor.fail("invalid number");
  }
  if (next_is(cursor, '.')) {
    ++cursor.position;
    if (at_end(cursor) || !is_digit(peek(cursor))) cursor.fail("invalid fraction");
    skip_digits(cursor);
  }
  // Marks the end of the integer and fraction digits, so underflowed ignores the exponent digits.
  const std::uint64_t mantissa_end = cursor.position;
  if (next_is(cursor, 'e') || next_is(cursor, 'E')) {
    ++cursor.position;
    if (next_is(cursor, '+') || next_is(cursor, '-')) ++cursor.position;
    if (at_end(cursor) || !is_digit(peek(cursor))) cursor.fail("invalid exponent");
    skip_digits(cursor);
  }
  // The stream sees only the checked substring. A peek that is not eof after the read means the
  // conversion stopped short of the whole text.
  std::istringstream stream(cursor.text->substr(start, cursor.position - start));
  stream.imbue(std::locale::classic());
  // The conversion allocates; a stream takes the failure for a bad bit
  // unless told to rethrow it, and the number would read as invalid.
  stream.exceptions(std::ios::badbit);
  double value = 0;
  stream >> value;
  // An overflowing text such as "1e400" is refused here, whether the stream reports it through
  // fail or through an infinite value.
  if (stream.fail() || stream.peek() != std::istringstream::traits_type::eof() || !std::isfinite(value) ||
      underflowed(*cursor.text, start, mantissa_end, value))
    cursor.fail("non-finite or invalid number");
  return JsonValue(value);
}

// The caller has already seen '['. The empty case is handled before the loop, so in "[1,]" the
// byte after the comma reaches parse_value and fails as "unexpected token".
JsonValue parse_array(JsonCursor& cursor, std::uint64_t depth) {
  ++cursor.position;
  skip_whitespace(cursor);
  JsonArray elements;
  if (next_is(cursor, ']')) {
    ++cursor.position;
    return JsonValue(std::move(elements));
  }
  for (;;) {
    skip_whitespace(cursor);
    elements.push_back(parse_value(cursor, depth + 1));
    skip_whitespace(cursor);
    if (next_is(cursor, ']')) {
      ++cursor.position;
      break;
    }
    if (!next_is(cursor, ',')) cursor.fail("expected ',' or ']'");
    ++cursor.position;
  }
  return JsonValue(std::move(elements));
}

// Keys go through parse_string, which demands a quote. This refuses unquoted keys and a trailing
// comma such as {"a":1,}.
JsonValue parse_object(JsonCursor& cursor, std::uint64_t depth) {
  ++cursor.position;
  skip_whitespace(cursor);
  JsonObject members;
  if (next_is(cursor, '}')) {
    ++cursor.position;
    return JsonValue(std::move(members));
  }
  for (;;) {
    skip_whitespace(cursor);
    std::string key = parse_string(cursor);
    skip_whitespace(cursor);
    if (!next_is(cursor, ':')) cursor.fail("expected ':'");
    ++cursor.position;
    skip_whitespace(cursor);
    JsonValue value = parse_value(cursor, depth + 1);
    // try_emplace leaves the key untouched when it is already present.
    if (!members.try_emplace(std::move(key), std::move(value)).second)
      cursor.fail("duplicate object key '" + key + "'");
    skip_whitespace(cursor);
    if (next_is(cursor, '}')) {
      ++cursor.position;
      break;
    }
    if (!next_is(cursor, ',')) cursor.fail("expected ',' or '}'");
    ++cursor.position;
  }
  return JsonValue(std::move(members));
}

}  // namespace

// The accessors throw JsonError without a byte offset, because a parsed tree keeps no positions.
bool JsonValue::as_bool() const {
  if (!is_bool()) throw JsonError("expected boolean");
  return boolean_;
}

double JsonValue::as_number() const {
  if (!is_number()) throw JsonError("expected number");
  return number_;
}

const std::string& JsonValue::as_string() const {
  if (!is_string()) throw JsonError("expected string");
  return string_;
}

const JsonArray& JsonValue::as_array() const {
  if (!is_array()) throw JsonError("expected array");
  return array_;
}

const JsonObject& JsonValue::as_object() const {
  if (!is_object()) throw JsonError("expected object");
  return object_;
}

bool JsonValue::contains(const std::string& key) const {
  return is_object() && object_.find(key) != object_.end();
}

const JsonValue& JsonValue::at(const std::string& key) const {
  const JsonObject& members = as_object();
  const auto found = members.find(key);
  if (found == members.end()) throw JsonError("missing object key '" + key + "'");
  return found->second;
}

// The offset is wherever the cursor stands at the fault. In strings and literals that is already
// past the byte that caused it.
void JsonCursor::fail(const std::string& message) const {
  throw JsonError("JSON byte " + std::to_string(position) + ": " + message);
}

// Empty or all-whitespace text fails in parse_value as "expected value". Whitespace after the
// value is allowed, but any other trailing byte is not.
JsonValue parse_json(const std::string& text) {
  JsonCursor cursor;
  cursor.text = &text;
  skip_whitespace(cursor);
  JsonValue value = parse_value(cursor, 0);
  skip_whitespace(cursor);
  if (!at_end(cursor)) cursor.fail("unexpected trailing input");
  return value;
}

JsonValue parse_value(JsonCursor& cursor, std::uint64_t depth) {
  // The top value has depth 0, so a value enclosed by 129 arrays or objects is refused. This
  // bounds the recursion of parse_array and parse_object.
  if (depth > kMaxJsonDepth) cursor.fail("maximum nesting depth exceeded");
  if (at_end(cursor)) cursor.fail("expected value");
  const char c = peek(cursor);
  if (c == '"') return JsonValue(parse_string(cursor));
  // Only the first byte is checked here; parse_number enforces the rest of the number grammar.
  if (c == '-' || is_digit(c)) return parse_number(cursor);
  if (c == '[') return parse_array(cursor, depth);
  if (c == '{') return parse_object(cursor, depth);
  if (c == 't') {
    expect_literal(cursor, "true");
    return JsonValue(true);
  }
  if (c == 'f') {
    expect_literal(cursor, "false");
    return JsonValue(false);
  }
  if (c == 'n') {
    expect_literal(cursor, "null");
    return JsonValue();
  }
  // fail is declared noreturn, so no return statement is needed after it.
  cursor.fail("unexpected token");
}

// Bytes other than a quote, a backslash or a control byte are copied as they are, so raw UTF-8
// passes through unchanged and is not validated.
std::string parse_string(JsonCursor& cursor) {
  if (!next_is(cursor, '"')) cursor.fail("expected string");
  ++cursor.position;
  std::string result;
  for (;;) {
    if (at_end(cursor)) cursor.fail("unterminated string");
    const char c = peek(cursor);
    ++cursor.position;
    if (c == '"') return result;
    if (static_cast<unsigned char>(c) < 0x20) cursor.fail("control character in string");
    if (c != '\\') {
      result.push_back(c);
      continue;
    }
    if (at_end(cursor)) cursor.fail("incomplete escape");
    const char escape = peek(cursor);
    ++cursor.position;
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        result.push_back(escape);
        break;
      case 'b':
        result.push_back('\b');
        break;
      case 'f':
        result.push_back('\f');
        break;
      case 'n':
        result.push_back('\n');
        break;
      case 'r':
        result.push_back('\r');
        break;
      case 't':
        result.push_back('\t');
        break;
      case 'u': {
        const std::uint16_t unit = parse_hex4(cursor);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          const std::string& text = *cursor.text;
          if (text.size() - cursor.position < 2 || text[cursor.position] != '\\' ||
              text[cursor.position + 1] != 'u')
            cursor.fail("high surrogate without low surrogate");
          cursor.position += 2;
          const std::uint16_t low = parse_hex4(cursor);
          if (low < 0xDC00 || low > 0xDFFF) cursor.fail("invalid low surrogate");
          append_utf8(result, 0x10000u + (unit - 0xD800u) * 0x400u + (low - 0xDC00u));
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          cursor.fail("unexpected low surrogate");
        } else {
          append_utf8(result, unit);
        }
        break;
      }
      default:
        cursor.fail("unknown escape");
    }
  }
}

// Reads exactly four hex digits of either case, shifting each into the result; "00e9" gives 0xE9.
std::uint16_t parse_hex4(JsonCursor& cursor) {
  std::uint16_t unit = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end(cursor)) cursor.fail("incomplete unicode escape");
    const char c = peek(cursor);
    ++cursor.position;
    std::uint16_t digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<std::uint16_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint16_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint16_t>(c - 'A' + 10);
    } else {
      cursor.fail("invalid unicode escape");
    }
    unit = static_cast<std::uint16_t>(unit << 4 | digit);
  }
  return unit;
}

// The dispatch byte is checked again along with the rest. A text like "trueX" passes here, and its
// trailing byte is caught by the caller.
void expect_literal(JsonCursor& cursor, const std::string& literal) {
  // The position of a failure is just after the mismatching byte.
  for (const char expected : literal) {
    if (at_end(cursor)) cursor.fail("expected '" + literal + "'");
    const char c = peek(cursor);
    ++cursor.position;
    if (c != expected) cursor.fail("expected '" + literal + "'");
  }
}

}  // namespace quaven::ziwei::detail
