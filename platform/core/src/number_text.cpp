#include "platform/core/number_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace platform {

void appendNumberText(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  if (value == 0) {  // also -0
    out += '0';
    return;
  }
  // std::to_chars with general format and a precision is printf's %.14g, but
  // independent of the locale: exponent form below 1e-4 and from 1e14 on,
  // trailing zeros dropped, at least two exponent digits.
  char buffer[32];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 14);
  (void)ec;  // 32 bytes always hold a 14-digit number with its exponent
  out.append(buffer, end);
}

std::string numberText(double value) {
  std::string out;
  appendNumberText(out, value);
  return out;
}

std::optional<double> parseNumberText(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (*first == '+') ++first;  // from_chars takes no plus sign
  if (first == last) return std::nullopt;
  // Only decimal digits, a point, an exponent and signs: from_chars would also
  // take "inf", "nan" and hexadecimal in some modes.
  for (const char* p = first; p != last; ++p) {
    const char c = *p;
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '-' || c == '+')) {
      return std::nullopt;
    }
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec != std::errc() || end != last) return std::nullopt;
  return value;
}

}  // namespace platform
