/*
 * Turns a Json value into text by walking it recursively and appending to one output string. The
 * compact form sends every string and key through appendJsonString and every finite number through
 * appendNumberText. The indented form lays out non-empty arrays and objects itself and hands
 * scalars and empty arrays to the compact writer, so both forms write these alike; only empty
 * objects differ.
 */
#include <cmath>

#include "platform/core/json.h"
#include "platform/core/number_text.h"

namespace platform {

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the unsigned cast, a UTF-8 byte such as 0xC3 could be negative and look like a
    // control character. Bytes from 0x80 up are copied unchanged.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    // For a"b, the quote at index 1 flushes "a" and sets runStart to 2; the append after the loop
    // then adds "b".
    out.append(text, runStart, i - runStart);  // copy the plain run in one go
    runStart = i + 1;
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
    }
  }
  // If the last byte was escaped, runStart equals the size and this adds nothing.
  out.append(text, runStart, text.size() - runStart);
  out += '"';
}

void appendJson(std::string& out, const Json& value) {
  switch (value.kind()) {
    case Json::Kind::Null:
      out += "null";
      return;
    case Json::Kind::Bool:
      out += value.asBool() ? "true" : "false";
      return;
    case Json::Kind::Number:
      // JSON has no text for these; null is what readers accept.
      if (!std::isfinite(value.asNumber())) {
        out += "null";
      } else {
        // Numbers keep 14 significant digits, so 0.1 + 0.2 is written as 0.3 and reading it back
        // may give a slightly different double.
        appendNumberText(out, value.asNumber());
      }
      return;
    case Json::Kind::String:
      appendJsonString(out, value.asString());
      return;
    case Json::Kind::Array: {
      out += '[';
      bool first = true;
      for (const Json& element : value.asArray()) {
        if (!first) out += ',';
        first = false;
        appendJson(out, element);
      }
      out += ']';
      return;
    }
    case Json::Kind::Object: {
      const auto& object = value.asObject();
      // A map with no entries cannot be told from an empty list; both are "[]".
      if (object.empty()) {
        out += "[]";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : object) {  // std::map: ascending byte order
        if (!first) out += ',';
        first = false;
        appendJsonString(out, key);
        out += ':';
        appendJson(out, member);
      }
      out += '}';
      return;
    }
  }
}

std::string writeJson(const Json& value) {
  std::string out;
  appendJson(out, value);
  return out;
}

namespace {

// The caller has already written the indent or key before the value, so output starts in the
// middle of a line. At depth 1, members are indented by 4 spaces and the closing bracket by 2.
void appendIndented(std::string& out, const Json& value, std::size_t depth) {
  const std::string indent((depth + 1) * 2, ' ');
  const std::string closing(depth * 2, ' ');
  if (value.isArray() && value.size() > 0) {
    out += "[\n";
    bool first = true;
    for (const auto& item : value.asArray()) {
      if (!first) out += ",\n";
      first = false;
      out += indent;
      appendIndented(out, item, depth + 1);
    }
    out += "\n" + closing + "]";
  } else if (value.isObject() && value.size() > 0) {
    out += "{\n";
    bool first = true;
    for (const auto& [key, member] : value.asObject()) {
      if (!first) out += ",\n";
      first = false;
      out += indent;
      appendJsonString(out, key);
      out += ": ";
      appendIndented(out, member, depth + 1);
    }
    out += "\n" + closing + "}";
  } else if (value.isObject()) {
    out += "{}";  // the compact writer's "[]" would read as an empty list here
  } else {
    appendJson(out, value);
  }
}

}  // namespace

// The text ends at the last bracket or scalar, with no final newline.
std::string writeIndentedJson(const Json& value) {
  std::string out;
  appendIndented(out, value, 0);
  return out;
}

}  // namespace platform
