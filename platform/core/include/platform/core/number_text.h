// The number text form: how every number becomes text (match messages, JSON
// texts, URL values, labels). Decimal, at most 14 significant digits rounded to
// nearest, '.' as the separator whatever the locale, no grouping, no trailing
// zeros, whole numbers without a point; exponent form (1.2e-05, 1e+14) when the
// decimal exponent is below -4 or is 14 or more.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Appends the number text form of value to out. -0 is written "0"; values that
// are not finite are written "nan", "inf" or "-inf".
void appendNumberText(std::string& out, double value);
std::string numberText(double value);

// Reads a decimal number (optional sign, digits, point, exponent) that fills the
// whole text; anything else (blank, trailing characters, hex, inf, nan) is absent.
std::optional<double> parseNumberText(std::string_view text);

}  // namespace platform
