/*
 * Checks the conversion between doubles and their decimal text in both directions. Writing keeps
 * 14 significant digits and switches to an exponent for very large and very small values; reading
 * takes plain decimal text and returns an empty optional for the rest. Both must ignore the
 * process locale.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "platform/core/number_text.h"

namespace platform {
namespace {

struct NumberCase {
  double value;
  const char* text;
};

TEST(NumberText, WritesTheNumberTextForm) {
  // The switch to an exponent falls between 99999999999999, which has 14 digits, and 1e14, and at
  // the small end between 0.0001 and 0.00001. A fifteenth digit is rounded away: 123456789012345
  // ends in 234e+14, while two thirds ends in 7.
  const NumberCase cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-3, "-3"},
      {10, "10"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {-100.25, "-100.25"},
      {1766246400000, "1766246400000"},
      {0.000012, "1.2e-05"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1e14, "1e+14"},
      {99999999999999, "99999999999999"},
      {123456789012345, "1.2345678901234e+14"},
      {1.0 / 3.0, "0.33333333333333"},
      {2.0 / 3.0, "0.66666666666667"},
      {1e100, "1e+100"},
      {-1.5e-7, "-1.5e-07"},
      {305419896, "305419896"},
      {4294967295.0, "4294967295"},
  };
  for (const auto& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.value;
}

TEST(NumberText, IgnoresTheLocale) {
  // A locale with a decimal comma must not leak into the text form.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
      std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma installed";
  }
  EXPECT_EQ(numberText(2.5), "2.5");
  EXPECT_EQ(parseNumberText("2.5"), 2.5);
  // The locale belongs to the whole process, so it is put back for the tests that run later.
  std::setlocale(LC_NUMERIC, "C");
}

TEST(NumberText, NonFiniteValuesHaveNames) {
  // These names are for output only: the reader rejects "inf" and "nan".
  EXPECT_EQ(numberText(std::numeric_limits<double>::quiet_NaN()), "nan");
  EXPECT_EQ(numberText(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(numberText(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(NumberText, ReadsDecimalTextOnly) {
  EXPECT_EQ(parseNumberText("160"), 160);
  EXPECT_EQ(parseNumberText("-12.5"), -12.5);
  EXPECT_EQ(parseNumberText("+3"), 3);
  EXPECT_EQ(parseNumberText("1.2e-05"), 0.000012);
  EXPECT_EQ(parseNumberText("1e+14"), 1e14);
  for (const char* bad :
       {"", " ", "+", "12 ", " 12", "1,5", "0x10", "inf", "nan", "abc", "1e", "--1"}) {
    EXPECT_FALSE(parseNumberText(bad).has_value()) << '"' << bad << '"';
  }
}

TEST(NumberText, RoundTripsWhatItWrites) {
  // Each value fits in 14 digits and so comes back exactly. One third would not, as its text is
  // cut to 0.33333333333333.
  for (const double value : {0.5, -7.25, 1e-9, 12345.678, 1e20, 210.0}) {
    EXPECT_EQ(parseNumberText(numberText(value)), value);
  }
}

}  // namespace
}  // namespace platform
