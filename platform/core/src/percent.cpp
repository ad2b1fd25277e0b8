/*
 * Percent-encodes and decodes text byte by byte. Encoding copies the unreserved characters found
 * in a table built at compile time and escapes the rest, with PercentStyle choosing special forms
 * for spaces and line feeds. Decoding reverses the %XX escapes only and gives no value if one is
 * malformed.
 */
#include "platform/core/percent.h"

#include <array>

namespace platform {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

constexpr std::array<bool, 256> makeUnreservedTable() {
  std::array<bool, 256> table{};
  for (int c = 'a'; c <= 'z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = true;
  for (const char c : {'-', '_', '.', '~'}) table[static_cast<unsigned char>(c)] = true;
  return table;
}

constexpr std::array<bool, 256> kUnreserved = makeUnreservedTable();

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendEscape(std::string& out, unsigned char c) {
  // The high four bits come first: '/' is 0x2F and becomes %2F.
  const char escape[3] = {'%', kHex[c >> 4], kHex[c & 0x0F]};
  out.append(escape, 3);
}

}  // namespace

void appendPercentEncoded(std::string& out, std::string_view text, PercentStyle style) {
  for (const char ch : text) {
    // As a plain char, a byte from 0x80 up could be negative and index outside the table.
    const auto c = static_cast<unsigned char>(ch);
    if (kUnreserved[c]) {
      out.push_back(ch);
    } else if (c == ' ' && style.spaceAsPlus) {
      out.push_back('+');
    } else if (c == '\n' && style.lineFeedAsCrLf) {
      out.append("%0D%0A");
    } else {
      appendEscape(out, c);
    }
  }
}

std::string percentEncode(std::string_view text, PercentStyle style) {
  std::string out;
  // Most texts signed or sent are mostly plain; escapes grow the string as needed.
  out.reserve(text.size() + text.size() / 2);
  appendPercentEncoded(out, text, style);
  return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '+' is copied as it is, so spaces written with spaceAsPlus do not come back as spaces.
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape needs three characters: in "a%4" only two remain at i = 1, so decoding fails.
    if (text.size() - i < 3) return std::nullopt;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace platform
