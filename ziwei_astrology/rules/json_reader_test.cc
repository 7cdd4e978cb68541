/*
 * Tests parse_json and JsonValue. Each refused text has to throw a JsonError whose message names
 * the byte where the fault was found. The tests also cover the nesting limit, which counts objects
 * and arrays alike, the reading of numbers (overflow and underflow are both refused), escape
 * decoding into UTF-8, objects whose keys come back in byte order, and the accessors that throw
 * when a value has the wrong kind. parse_error and nested_arrays build the inputs and turn a throw
 * or a success into one string that can be compared.
 */
#include "ziwei_astrology/rules/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quaven::ziwei::detail {
namespace {

// Returns the JsonError message, or "(parsed)" when the text is accepted, so one EXPECT_EQ covers
// both outcomes. Any other exception type escapes and fails the test.
std::string parse_error(const std::string& text) {
  try {
    parse_json(text);
  } catch (const JsonError& error) {
    return error.what();
  }
  return "(parsed)";
}

// For example, depth 3 with inner "0" gives "[[[0]]]". An empty inner gives nested empty arrays.
std::string nested_arrays(int depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// One refused input paired with the full message expected for it, byte offset included.
struct BadText {
  std::string text;
  std::string message;
};

TEST(JsonReaderTest, RefusesBadTextsAtTheFaultingByte) {
  // The offset is where the reader stopped, not where the bad token starts. "1e999" is refused at
  // byte 5, just past its last digit. "{} {}" is refused at byte 3, after the space is skipped. In
  // "01" the number ends after the leading zero, so the "1" is trailing input. A top-level value
  // and one inside a container give different messages for the same fault.
  const std::vector<BadText> cases = {
      {"", "JSON byte 0: expected value"},
      {"   ", "JSON byte 3: expected value"},
      {"x", "JSON byte 0: unexpected token"},
      {"+1", "JSON byte 0: unexpected token"},
      {".5", "JSON byte 0: unexpected token"},
      {"\f1", "JSON byte 0: unexpected token"},  // form feed is no whitespace
      {"1\f", "JSON byte 1: unexpected trailing input"},
      {"true x", "JSON byte 5: unexpected trailing input"},
      {"{} {}", "JSON byte 3: unexpected trailing input"},
      {"tru", "JSON byte 3: expected 'true'"},
      {"trux", "JSON byte 4: expected 'true'"},
      {"tRue", "JSON byte 2: expected 'true'"},
      {"fals", "JSON byte 4: expected 'false'"},
      {"nul", "JSON byte 3: expected 'null'"},
      {"nulL", "JSON byte 4: expected 'null'"},
      // Numbers.
      {"-", "JSON byte 1: invalid number"},
      {"-a", "JSON byte 1: invalid number"},
      {"-.5", "JSON byte 1: invalid number"},
      {"1.", "JSON byte 2: invalid fraction"},
      {"1.e5", "JSON byte 2: invalid fraction"},
      {"1e", "JSON byte 2: invalid exponent"},
      {"1e+", "JSON byte 3: invalid exponent"},
      {"1E-x", "JSON byte 3: invalid exponent"},
      {"01", "JSON byte 1: unexpected trailing input"},
      {"-01", "JSON byte 2: unexpected trailing input"},
      {"[01]", "JSON byte 2: expected ',' or ']'"},
      {"{\"a\":01}", "JSON byte 6: expected ',' or '}'"},
      {"1e999", "JSON byte 5: non-finite or invalid number"},
      {"-1e999", "JSON byte 6: non-finite or invalid number"},
      {"[1.8e308]", "JSON byte 8: non-finite or invalid number"},
      // Underflow is a range error too: to zero, or to a subnormal.
      {"1e-400", "JSON byte 6: non-finite or invalid number"},
      {"-1e-400", "JSON byte 7: non-finite or invalid number"},
      {"0.0001e-320", "JSON byte 11: non-finite or invalid number"},
      {"4e-320", "JSON byte 6: non-finite or invalid number"},
      {"2.2250738585072009e-308", "JSON byte 23: non-finite or invalid number"},
      {"{\"jia\":{\"lu\":1e-400}}", "JSON byte 19: non-finite or invalid number"},
      // Strings.
      {"\"", "JSON byte 1: unterminated string"},
      {"\"abc", "JSON byte 4: unterminated string"},
      {"\"a\tb\"", "JSON byte 3: control character in string"},
      {std::string("\"a\0\"", 4), "JSON byte 3: control character in string"},
      {"\"a\nb\"", "JSON byte 3: control character in string"},
      {"\"\\", "JSON byte 2: incomplete escape"},
      {"\"\\x\"", "JSON byte 3: unknown escape"},
      {"\"\\U0041\"", "JSON byte 3: unknown escape"},
      {"\"\\u12\"", "JSON byte 6: invalid unicode escape"},
      {"\"\\u12", "JSON byte 5: incomplete unicode escape"},
      {"\"\\u00g0\"", "JSON byte 6: invalid unicode escape"},
      {"\"\\uD83D\"", "JSON byte 7: high surrogate without low surrogate"},
      {"\"\\uD83D", "JSON byte 7: high surrogate without low surrogate"},
      {"\"\\uD83D\\n\"", "JSON byte 7: high surrogate without low surrogate"},
      {"\"\\uD83D\\u0041\"", "JSON byte 13: invalid low surrogate"},
      {"\"\\uD83D\\uD83D\"", "JSON byte 13: invalid low surrogate"},
      {"\"\\uD83D\\u12\"", "JSON byte 12: invalid unicode escape"},
      {"\"\\uDE00\"", "JSON byte 7: unexpected low surrogate"},
      {"\"\\udfff\"", "JSON byte 7: unexpected low surrogate"},
      // Arrays.
      {"[", "JSON byte 1: expected value"},
      {"[1", "JSON byte 2: expected ',' or ']'"},
      {"[1 2]", "JSON byte 3: expected ',' or ']'"},
      {"[1,]", "JSON byte 3: unexpected token"},
      {"[1,", "JSON byte 3: expected value"},
      {"[,1]", "JSON byte 1: unexpected token"},
      {"[1}", "JSON byte 2: expected ',' or ']'"},
      // Objects.
      {"{", "JSON byte 1: expected string"},
      {"{,}", "JSON byte 1: expected string"},
      {"{1:2}", "JSON byte 1: expected string"},
      {"{'a':1}", "JSON byte 1: expected string"},
      {"{\"a\"", "JSON byte 4: expected ':'"},
      {"{\"a\" 1}", "JSON byte 5: expected ':'"},
      {"{\"a\":}", "JSON byte 5: unexpected token"},
      {"{\"a\":1", "JSON byte 6: expected ',' or '}'"},
      {"{\"a\":1]", "JSON byte 6: expected ',' or '}'"},
      {"{\"a\":1,}", "JSON byte 7: expected string"},
      {"{\"a\":1,\"a\":2}", "JSON byte 12: duplicate object key 'a'"},
      {"{\"b\":{},\"a\":[1],\"b\":{\"c\":null}}", "JSON byte 30: duplicate object key 'b'"},
      {"{\"\\u0061\":1,\"a\":2}", "JSON byte 17: duplicate object key 'a'"},
      // Nesting: the top value is depth 0, so 129 levels of arrays are too many
      // around a scalar and 130 around nothing.
      {nested_arrays(129, "0"), "JSON byte 129: maximum nesting depth exceeded"},
      {nested_arrays(130, ""), "JSON byte 129: maximum nesting depth exceeded"},
  };
  // The failing text is printed raw, so texts holding control bytes or a NUL may print oddly.
  for (const BadText& bad : cases) EXPECT_EQ(parse_error(bad.text), bad.message) << "text: " << bad.text;
}

// Limit checks from both sides: 128 arrays around a scalar are accepted, and so are 129 arrays
// whose innermost one is empty, because that empty array holds no child at the deeper level.
TEST(JsonReaderTest, NestingLimitCountsObjectsAndArraysAlike) {
  EXPECT_TRUE(parse_json(nested_arrays(128, "0")).is_array());
  EXPECT_TRUE(parse_json(nested_arrays(129, "")).is_array());

  // Each "{\"k\":" opens one level and takes 5 bytes. The closing braces match the 128 openings.
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"k\":";
  objects += "0" + std::string(128, '}');
  EXPECT_TRUE(parse_json(objects).is_object());
  // One more level, reached through an array: the 0 sits at byte 5 * 128 + 1.
  EXPECT_EQ(parse_error(objects.substr(0, 5 * 128) + "[0]" + std::string(128, '}')),
            "JSON byte 641: maximum nesting depth exceeded");
}

// Compares doubles with EXPECT_EQ, so each expected value must be exactly the double the text
// rounds to.
TEST(JsonReaderTest, ReadsNumbers) {
  struct Case {
    std::string text;
    double value;
  };
  // "12345678901234567890" is above the largest signed 64-bit integer and still reads as a double.
  // 2.2250738585072014e-308 is the smallest normal double and is accepted. The bad-text test
  // refuses the subnormal 2.2250738585072009e-308 just below it.
  const std::vector<Case> cases = {
      {"0", 0},
      {"-0", 0},
      {"2.5E-3", 0.0025},
      {"1e+2", 100},
      {"-12.75", -12.75},
      {"10", 10},
      {"1E0", 1},
      {"0.5e1", 5},
      {"65535", 65535},
      {"1e308", 1e308},
      {"12345678901234567890", 12345678901234567890.0},
      // Zero written with a large negative exponent is exact, not an underflow.
      {"0e-400", 0},
      {"-0.000e-999", 0},
      {"2.2250738585072014e-308", 2.2250738585072014e-308},
  };
  for (const Case& c : cases) {
    const JsonValue value = parse_json(c.text);
    ASSERT_TRUE(value.is_number()) << c.text;
    EXPECT_EQ(value.as_number(), c.value) << c.text;
  }
  // -0 compares equal to 0, so the case table cannot see its sign. signbit checks that the minus
  // is kept.
  EXPECT_TRUE(std::signbit(parse_json("-0").as_number()));
}

TEST(JsonReaderTest, DecodesEscapesIntoUtf8) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"\"\\u00e9\"", "\xC3\xA9"},
      {"\"\\u00E9\"", "\xC3\xA9"},
      {"\"\\u0041\"", "A"},
      {"\"\\u07FF\"", "\xDF\xBF"},
      {"\"\\u0800\"", "\xE0\xA0\x80"},
      {"\"\\u20AC\"", "\xE2\x82\xAC"},
      {"\"\\uFFFF\"", "\xEF\xBF\xBF"},
      {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
      {"\"\\uDBFF\\uDFFF\"", "\xF4\x8F\xBF\xBF"},
      {"\"\\u0000\"", std::string("\0", 1)},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\/\b\f\n\r\t"},
      {"\"a\xFF\x7F z\"", "a\xFF\x7F z"},  // raw bytes copied unchecked
      {"\"\"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_json(c.text).as_string(), c.bytes) << c.text;
}

TEST(JsonReaderTest, BuildsTreesWithSortedUniqueKeys) {
  // Space, tab, LF and CR are skipped before and after values and around ':' and ','. Form feed is
  // refused elsewhere in this test file.
  const JsonValue value = parse_json(" \t\n\r{\"b\" : [1, true, null, \"s\"], \"a\":{}, \"B\":false}\r\n");
  ASSERT_TRUE(value.is_object());
  std::vector<std::string> keys;
  // Iteration order of as_object is the key order of the container. 'B' (0x42) sorts before 'a'
  // and 'b', which is why the expected list starts with "B".
  for (const auto& member : value.as_object()) keys.push_back(member.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b"}));  // byte order, not text order

  // at() returns the member by reference, and as_array checks its kind before the size is read.
  const JsonArray& items = value.at("b").as_array();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].as_number(), 1);
  EXPECT_TRUE(items[1].as_bool());
  EXPECT_TRUE(items[2].is_null());
  EXPECT_EQ(items[3].as_string(), "s");
  EXPECT_TRUE(value.at("a").as_object().empty());
  EXPECT_FALSE(value.at("B").as_bool());
  EXPECT_TRUE(parse_json("[]").as_array().empty());
}

// Each accessor, when called on the wrong kind, throws a JsonError whose message names the kind it
// expected.
TEST(JsonReaderTest, AccessorsReportTheExpectedKind) {
  const JsonValue number(2.0);
  const JsonValue array(JsonArray{JsonValue(1.0)});
  JsonObject members;
  members.emplace("k", JsonValue(std::string("v")));
  const JsonValue object(std::move(members));

  // Same pattern as parse_error: runs the callable and returns the JsonError message, or "(no
  // error)".
  auto message = [](auto&& access) -> std::string {
    try {
      access();
    } catch (const JsonError& error) {
      return error.what();
    }
    return "(no error)";
  };
  EXPECT_EQ(message([&] { number.as_bool(); }), "expected boolean");
  EXPECT_EQ(message([&] { array.as_number(); }), "expected number");
  EXPECT_EQ(message([&] { number.as_string(); }), "expected string");
  EXPECT_EQ(message([&] { object.as_array(); }), "expected array");
  EXPECT_EQ(message([&] { array.as_object(); }), "expected object");
  // On a non-object, at() reports the kind mismatch before any key lookup.
  EXPECT_EQ(message([&] { array.at("k"); }), "expected object");
  EXPECT_EQ(message([&] { object.at("x"); }), "missing object key 'x'");
  EXPECT_EQ(object.at("k").as_string(), "v");
  EXPECT_TRUE(object.contains("k"));
  EXPECT_FALSE(object.contains("x"));
  // contains() answers false on arrays and strings instead of throwing, unlike at().
  EXPECT_FALSE(array.contains("k"));
  EXPECT_FALSE(JsonValue(std::string("k")).contains("k"));
}

TEST(JsonReaderTest, UnselectedFieldsStayEmpty) {
  const JsonValue null_value;
  EXPECT_EQ(null_value.kind(), JsonKind::kNull);
  // Pins the numeric value of the object kind at 5, so reordering the JsonKind enumerators fails
  // here.
  EXPECT_EQ(static_cast<std::uint32_t>(parse_json("{}").kind()), 5u);
  const JsonValue text(std::string("x"));
  EXPECT_TRUE(text.is_string());
  // A string value answers false to every other kind predicate.
  EXPECT_FALSE(text.is_bool() || text.is_number() || text.is_array() || text.is_object() || text.is_null());
}

}  // namespace
}  // namespace quaven::ziwei::detail
