// Percent-encoding of URL parts and signature texts, and its decoder. The
// unreserved bytes (ASCII letters, digits, "-", "_", "." and "~") stand as they
// are; every other byte becomes "%" and two upper-case hexadecimal digits. The
// style picks what the form encodings do differently with blanks and line feeds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct PercentStyle {
  bool spaceAsPlus = false;     // a blank as "+" (form values), else "%20"
  bool lineFeedAsCrLf = false;  // a line feed as "%0D%0A", else "%0A"
};

// Appends the encoding of text to out.
void appendPercentEncoded(std::string& out, std::string_view text, PercentStyle style = {});
std::string percentEncode(std::string_view text, PercentStyle style = {});

// Every "%" followed by two hexadecimal digits (either case) becomes that byte;
// any other byte, "+" included, stands as it is. Absent when a "%" is not
// followed by two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace platform
