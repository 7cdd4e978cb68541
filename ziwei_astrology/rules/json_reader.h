// A strict reader of one complete JSON text (RFC 8259) into a tree of
// JsonValue, for rule modules. Nesting is limited, duplicate object keys are
// refused, and every syntax error names the byte offset of the fault.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quaven::ziwei::detail {

enum class JsonKind : std::uint32_t {
  kNull = 0,
  kBool = 1,
  kNumber = 2,
  kString = 3,
  kArray = 4,
  kObject = 5
};

class JsonValue;
using JsonArray = std::vector<JsonValue>;
// Ordered by plain byte comparison of the keys, so iteration (and the first
// error a reader reports) follows sorted key order, not text order.
using JsonObject = std::map<std::string, JsonValue>;

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A plain value holding all six fields; only the one `kind` selects has
// meaning, the others stay false, 0 or empty.
class JsonValue {
 public:
  JsonValue() = default;
  explicit JsonValue(bool value) : kind_(JsonKind::kBool), boolean_(value) {}
  explicit JsonValue(double value) : kind_(JsonKind::kNumber), number_(value) {}
  explicit JsonValue(std::string value) : kind_(JsonKind::kString), string_(std::move(value)) {}
  explicit JsonValue(const JsonArray& value) : kind_(JsonKind::kArray), array_(value) {}
  // The reader hands its elements over instead of copying them deeply.
  explicit JsonValue(JsonArray&& value) : kind_(JsonKind::kArray), array_(std::move(value)) {}
  explicit JsonValue(JsonObject&& value) : kind_(JsonKind::kObject), object_(std::move(value)) {}
  // A literal would otherwise silently become a bool.
  JsonValue(const char*) = delete;

  JsonKind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == JsonKind::kNull; }
  bool is_bool() const noexcept { return kind_ == JsonKind::kBool; }
  bool is_number() const noexcept { return kind_ == JsonKind::kNumber; }
  bool is_string() const noexcept { return kind_ == JsonKind::kString; }
  bool is_array() const noexcept { return kind_ == JsonKind::kArray; }
  bool is_object() const noexcept { return kind_ == JsonKind::kObject; }

  // Each throws JsonError "expected <kind>" for a value of another kind.
  bool as_bool() const;
  double as_number() const;
  const std::string& as_string() const;
  const JsonArray& as_array() const;
  const JsonObject& as_object() const;

  // False for every value that is not an object.
  bool contains(const std::string& key) const;
  // Throws "expected object" or "missing object key '<key>'".
  const JsonValue& at(const std::string& key) const;

 private:
  JsonKind kind_ = JsonKind::kNull;
  bool boolean_ = false;
  double number_ = 0;
  std::string string_;
  JsonArray array_;
  JsonObject object_;
};

// Throws JsonError "JSON byte <offset>: <message>" on any fault; nothing is
// returned partially.
JsonValue parse_json(const std::string& text);

// The reader's steps, over the state of one parse.
struct JsonCursor {
  const std::string* text = nullptr;
  std::uint64_t position = 0;

  // Throws JsonError naming the current position.
  [[noreturn]] void fail(const std::string& message) const;
};

constexpr std::uint64_t kMaxJsonDepth = 128;

JsonValue parse_value(JsonCursor& cursor, std::uint64_t depth);
std::string parse_string(JsonCursor& cursor);
std::uint16_t parse_hex4(JsonCursor& cursor);
void expect_literal(JsonCursor& cursor, const std::string& literal);

}  // namespace quaven::ziwei::detail
