/*
 * Checks percent encoding in three styles and the decoding of its plain form. Encoding works byte
 * by byte, either into a new string or onto the end of an existing one, and the table runs each
 * case through both. Decoding returns an empty optional when an escape is cut short or is not
 * hexadecimal.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/core/percent.h"

namespace platform {
namespace {

using namespace std::string_literals;

constexpr PercentStyle kPlain{};
constexpr PercentStyle kSignature{.spaceAsPlus = true};
// With lineFeedAsCrLf each line feed is written as %0D%0A, whatever comes before it, so "\r\n"
// gains a second %0D.
constexpr PercentStyle kForm{.spaceAsPlus = true, .lineFeedAsCrLf = true};

struct EncodeCase {
  // A std::string and not a pointer, so that an input can hold a zero byte.
  std::string in;
  PercentStyle style;
  const char* out;
};

TEST(Percent, EncodesTheBytesOfEachStyle) {
  const EncodeCase cases[] = {
      {"", kForm, ""},
      {"aZ09-_.~", kPlain, "aZ09-_.~"},
      // The neighbours of the unreserved ranges, and the sub-delimiters that
      // other encoders leave alone.
      {"/:@[`{*!'()", kPlain, "%2F%3A%40%5B%60%7B%2A%21%27%28%29"},
      {"+/=", kSignature, "%2B%2F%3D"},
      {"%", kForm, "%25"},
      {"\x00\x1F\x7F\x80\xFF"s, kPlain, "%00%1F%7F%80%FF"},
      {"\xC3\xA9", kForm, "%C3%A9"},
      {"a b", kPlain, "a%20b"},
      {"a b", kSignature, "a+b"},
      {"a+b c", kForm, "a%2Bb+c"},
      {"x\ny", kPlain, "x%0Ay"},
      {"x\ny", kSignature, "x%0Ay"},
      {"a b~c\n", kForm, "a+b~c%0D%0A"},
      {"\r\n", kForm, "%0D%0D%0A"},  // a carriage return already there stays
      {"\n", PercentStyle{.lineFeedAsCrLf = true}, "%0D%0A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percentEncode(c.in, c.style), c.out) << c.out;
    // Text already in the target must survive the call, hence the prefix.
    std::string appended = "k=";
    appendPercentEncoded(appended, c.in, c.style);
    EXPECT_EQ(appended, "k="s + c.out) << c.out;
  }
}

TEST(Percent, EveryByteRoundTrips) {
  const std::string unreserved =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~";
  std::string all;
  // Encodes each byte value alone: an unreserved one stays as it is, and another becomes a percent
  // sign with two upper-case digits, such as %FF for 255.
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const std::string encoded = percentEncode(one);
    if (unreserved.find(one) != std::string::npos) {
      EXPECT_EQ(encoded, one) << b;
    } else {
      ASSERT_EQ(encoded.size(), 3u) << b;
      EXPECT_EQ(encoded[0], '%') << b;
      EXPECT_EQ(std::stoi(encoded.substr(1), nullptr, 16), b) << encoded;
      EXPECT_EQ(encoded.find_first_of("abcdef"), std::string::npos) << encoded;
    }
    all += one;
  }
  EXPECT_EQ(percentDecode(percentEncode(all)), all);
}

TEST(Percent, Decodes) {
  // Hex digits are read in either case, although the encoder writes upper case only.
  const std::pair<const char*, std::string> cases[] = {
      {"", ""},
      {"x%20y%2Fz+", "x y/z+"},  // "+" is only a blank in form values
      {"%2f%2F%c3%A9", "//\xC3\xA9"},
      {"%00a", "\0a"s},
      {"%2525", "%25"},  // decoded once
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percentDecode(in), out) << in;
  // The last two would pass a general number parser, which skips blanks and takes a sign; here
  // both characters must be hex digits.
  for (const char* bad : {"%", "%2", "ab%2", "%G0", "%0G", "%%", "% 1", "%-1"}) {
    EXPECT_FALSE(percentDecode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace platform
