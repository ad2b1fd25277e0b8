// The JSON value shared by the room client, the cloud client and the local
// services, its reader (strict RFC 8259, with a nesting limit) and its writer.
//
// The writer produces the JSON text form: compact; object members in ascending
// byte order of their keys; an object with no members written as "[]"; '"' and
// '\' escaped with a backslash, \n \r \t \b \f as two-character escapes, every
// other byte below 32 as \u00XX (lower-case hex); all other bytes copied
// unchanged; numbers in the number text form. A member that is absent is simply
// not in the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/core/result.h"

namespace platform {

class Json {
 public:
  using Array = std::vector<Json>;
  using Object = std::map<std::string, Json, std::less<>>;  // keys in byte order
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Json() = default;  // null
  Json(std::nullptr_t) {}
  Json(bool value) : value_(value) {}
  template <typename N,
            typename = std::enable_if_t<std::is_arithmetic_v<N> && !std::is_same_v<N, bool>>>
  Json(N value) : value_(static_cast<double>(value)) {}
  Json(std::string value) : value_(std::move(value)) {}
  Json(std::string_view value) : value_(std::string(value)) {}
  Json(const char* value) : value_(std::string(value)) {}
  Json(Array value) : value_(std::move(value)) {}
  Json(Object value) : value_(std::move(value)) {}

  static Json object() { return Json(Object{}); }
  static Json array() { return Json(Array{}); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isNumber() const { return kind() == Kind::Number; }
  bool isString() const { return kind() == Kind::String; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isObject() const { return kind() == Kind::Object; }

  // Typed access; asserts on the wrong kind (check kind() first on outside input).
  bool asBool() const;
  double asNumber() const;
  const std::string& asString() const;
  const Array& asArray() const;
  Array& asArray();
  const Object& asObject() const;
  Object& asObject();

  // Lookups that never assert: absent when this is not an object, the key is
  // missing, or the member has another kind.
  const Json* find(std::string_view key) const;
  std::optional<std::string> getString(std::string_view key) const;
  std::optional<double> getNumber(std::string_view key) const;
  std::optional<bool> getBool(std::string_view key) const;

  // Object member, made on first use; turns a null value into an object.
  Json& operator[](std::string_view key);
  // Appends to an array; turns a null value into an array.
  void push_back(Json value);
  // Members of an object or elements of an array; 0 otherwise.
  std::size_t size() const;

  friend bool operator==(const Json&, const Json&) = default;

 private:
  std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value_;
};

// The JSON text form of value.
std::string writeJson(const Json& value);
void appendJson(std::string& out, const Json& value);
// The same text with every member and element on a line of its own, indented
// by two blanks a level, and ": " after each key: for people to read and edit
// (an empty object is "{}" here). Parsed back, it is the same value.
std::string writeIndentedJson(const Json& value);
// A JSON string literal (with its quotes) in the escapes of the text form.
void appendJsonString(std::string& out, std::string_view text);

inline constexpr std::size_t kMaxJsonDepth = 256;

// Reads one JSON text (white space around it allowed). Errors name the reason
// and the byte offset; their kind is Invalid, or TooLarge for nesting deeper
// than kMaxJsonDepth.
Result<Json> parseJson(std::string_view text);

}  // namespace platform
