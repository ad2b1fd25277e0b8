/*
 * Decides whether a request was signed with the expected key pair and sent close enough to the
 * present. checkSignature first checks the signing headers and their time through parseTimestamp,
 * then adds them to the caller's own values and compares requestSignature's result with the one
 * received. The signed text follows the iteration order of SignParams, so both sides must join the
 * same values in the same order.
 */
#include "cloud_server/signature.h"

#include "platform/core/crypto.h"
#include "platform/core/percent.h"

namespace cloud_server {
namespace {

// Does not check the length: the caller must make sure that at + count lies within text.
// parseTimestamp does so by testing the size first.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the year before, which puts the leap day last in the
  // shifted year.
  y -= m <= 2;
  // Integer division rounds toward zero, so negative years are moved down first to land in the
  // right 400-year era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 is the distance from 0000-03-01 to the epoch. For
  // 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool isLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

std::string urlEncodeValue(std::string_view text) {
  return platform::percentEncode(text, {.spaceAsPlus = true, .lineFeedAsCrLf = true});
}

std::optional<std::string> percentDecode(std::string_view text) {
  return platform::percentDecode(text);
}

// Keys and values are joined without separators: a=1 and b=2 give "a1b2".
std::string signatureText(const SignParams& params) {
  std::string text;
  for (const auto& [key, value] : params) {
    text += key;
    text += value;
  }
  return text;
}

std::string requestSignature(std::string_view secretKey, const SignParams& params) {
  return urlEncodeValue(
      platform::base64Encode(platform::hmacSha1(secretKey, signatureText(params))));
}

// Milliseconds must be digits but do not count in the result, which is whole seconds since the
// epoch.
std::optional<std::int64_t> parseTimestamp(std::string_view text) {
  // 2014-03-05T09:07:02.000Z
  if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != '.' || text[23] != 'Z') {
    return std::nullopt;
  }
  auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  auto hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
  auto millis = digits(text, 20, 3);
  if (!year || !month || !day || !hour || !minute || !second || !millis) return std::nullopt;
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
  // February gets its 29th day only in leap years, so 2000-02-29 passes and 1900-02-29 does not.
  int monthDays = kMonthDays[*month - 1] + (*month == 2 && isLeap(*year) ? 1 : 0);
  if (*day > monthDays || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
         *hour * 3600 + *minute * 60 + *second;
}

std::optional<Fault> checkSignature(const HttpRequest& request, const SignParams& ownValues,
                                    const KeyPair& keys, const platform::Clock& clock) {
  auto apiKey = request.header("apiKey");
  auto version = request.header("version");
  auto timeStamp = request.header("timeStamp");
  auto signature = request.header("signature");
  if (!apiKey || apiKey->empty()) return faults::missingSigning("apiKey");
  if (!version || *version != "1.0") return faults::missingSigning("version");
  if (!timeStamp) return faults::missingSigning("timeStamp");
  if (!signature || signature->empty()) return faults::missingSigning("signature");
  // The comparison time does not show how much of the key matched.
  if (!platform::constantTimeEquals(*apiKey, keys.apiKey)) return faults::unknownApiKey();

  auto sentAt = parseTimestamp(*timeStamp);
  if (!sentAt) return faults::missingSigning("timeStamp");
  // The window applies both ways, so a client clock that runs ahead is refused just like an old
  // request.
  std::int64_t skew = clock.wallSeconds() - *sentAt;
  if (skew > kTimestampWindowSeconds || skew < -kTimestampWindowSeconds) {
    return faults::staleTimestamp();
  }

  SignParams params = ownValues;
  // Assigned after the copy, so the header values replace own values of the same key.
  params["apiKey"] = std::string(*apiKey);
  params["version"] = std::string(*version);
  params["timeStamp"] = std::string(*timeStamp);
  // The client signs these only when they are set and not empty.
  for (const char* name : {"sessionId", "adminKey", "fbAccessToken"}) {
    auto value = request.header(name);
    if (value && !value->empty()) params[name] = std::string(*value);
  }
  if (!platform::constantTimeEquals(*signature, requestSignature(keys.secretKey, params))) {
    return faults::badSignature();
  }
  return std::nullopt;
}

}  // namespace cloud_server
