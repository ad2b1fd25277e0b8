/*
 * Holds the text work behind a request: encoding parameters, signing them, writing timestamps,
 * checking arguments and building the access rule and query texts. To sign, the parameters are
 * joined into one string, hashed with the secret key, written as Base64 and then URL-encoded. The
 * argument checks report through the callback and throw nothing themselves.
 */
#include "cloud_client/Util.h"

#include <cstdio>

#include "Redact.h"
#include "cloud_client/OrvaneLog.h"
#include "platform/core/crypto.h"
#include "platform/core/number_text.h"
#include "platform/core/percent.h"

namespace cloud::Util {

namespace {

// Tests ASCII white space without consulting the locale. Callers convert to unsigned char first,
// so bytes above 127 are never negative.
bool isSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isEmailChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '%' || c == '+' || c == '-';
}

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string twoDigits(int value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

}  // namespace

std::string urlEncode(std::string_view text) {
  // A space becomes "+" and a line feed is encoded as a carriage return and line feed pair, so "a
  // b" gives "a+b".
  return platform::percentEncode(text, {.spaceAsPlus = true, .lineFeedAsCrLf = true});
}

std::string urlEncode(double number) {
  return urlEncode(std::string_view(platform::numberText(number)));
}

std::optional<std::string> urlEncodeParam(const platform::Json& value) {
  // A null gives no value at all, unlike an empty string, which gives an empty text.
  // buildQueryString writes both the same way.
  if (value.isNull()) return std::nullopt;
  return urlEncode(std::string_view(paramText(value)));
}

// Each pair ends in "&", the last one too: a = "x y" and b = null give "a=x+y&b=&".
std::string buildQueryString(const ParamMap& params) {
  std::string out;
  for (const auto& [key, value] : params) {
    out += urlEncode(std::string_view(key));
    out += '=';
    out += urlEncodeParam(value).value_or("");
    out += '&';
  }
  return out;
}

std::string paramText(const platform::Json& value) {
  switch (value.kind()) {
    case platform::Json::Kind::String:
      return value.asString();
    case platform::Json::Kind::Number:
      return platform::numberText(value.asNumber());
    case platform::Json::Kind::Null:
      return "";
    default:
      // Booleans, arrays and objects are written as JSON, whereas a string is returned above
      // without quotes.
      return platform::writeJson(value);
  }
}

// Joins names and values with no separators and no URL encoding, in the map's own order: a = "1"
// and b = "2" give "a1b2". A null adds its name alone. A change to the order or the text changes
// the signature.
std::string signedText(const ParamMap& params) {
  std::string text;
  for (const auto& [key, value] : params) {
    text += key;
    if (value.isString()) {
      text += value.asString();
    } else {
      text += paramText(value);
    }
  }
  return text;
}

std::string sign(std::string_view secretKey, const ParamMap& params, const OrvaneLog* log) {
  // The log is optional, and the parameters pass through redactedJsonText before they are logged.
  if (log != nullptr && log->isDebug()) {
    log->debug("SignParams is : " + redactedJsonText(platform::Json(params)));
  }
  // Base64 can contain "+", "/" and "=", which have meanings of their own in a URL, so the
  // signature is encoded once more.
  return urlEncode(std::string_view(calculateSignature(secretKey, signedText(params))));
}

std::string calculateSignature(std::string_view secretKey, std::string_view text) {
  // An HMAC-SHA1 digest has 20 bytes, which makes 28 Base64 characters including one "=" of
  // padding.
  return platform::base64Encode(platform::hmacSha1(secretKey, text));
}

std::string getUTCFormattedTimestamp(const platform::Clock& clock) {
  const platform::UtcTime now = clock.utcNow();
  char buffer[40];
  // The milliseconds are fixed at 000, since only whole seconds are taken from the clock.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", now.year, now.month,
                now.day, now.hour, now.minute, now.second);
  return buffer;
}

// The fields are taken as UTC with no zone conversion. Month to second get two digits, so month 3
// is written "03", and the year is written without padding.
std::string getUTCFormattedTimestampWithUserInputDate(const platform::UtcTime& date) {
  std::string out = std::to_string(date.year);
  for (const auto& [separator, value] :
       {std::pair{'-', date.month}, std::pair{'-', date.day}, std::pair{'T', date.hour},
        std::pair{':', date.minute}, std::pair{':', date.second}}) {
    out += separator;
    out += twoDigits(value);
  }
  out += ".000Z";
  return out;
}

// An empty string counts as blank because the loop finds nothing in it.
bool isNullOrBlank(const Text& value) {
  if (!value) return true;
  for (char c : *value) {
    if (!isSpace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string nullMessage(std::string_view name) {
  return std::string(name) + " parameter can not be null.";
}
std::string blankMessage(std::string_view name) {
  return std::string(name) + " parameter can not be blank.";
}
std::string invalidEmailMessage(std::string_view email) {
  return std::string(email) + " is not valid email address.";
}

// Despite the name, this reports to the callback and returns normally. It gives no result, so the
// caller must decide for itself whether to go on.
void throwExceptionIfNullOrBlank(const Text& value, std::string_view name,
                                 const ResponseCallback& callback) {
  if (!value) {
    callback.exception(OrvaneExceptionRequest::buildInternalExceptionRequest(nullMessage(name)));
  } else if (isNullOrBlank(value)) {
    callback.exception(OrvaneExceptionRequest::buildInternalExceptionRequest(blankMessage(name)));
  }
}

bool isValidEmailAddress(std::string_view s) {
  const std::size_t n = s.size();
  // Reading past the end gives a zero character, which is in neither set, so the look-ahead needs
  // no bounds checks.
  auto at = [&](std::size_t i) { return i < n ? static_cast<unsigned char>(s[i]) : '\0'; };
  for (std::size_t i = 1; i < n; ++i) {
    if (s[i] != '@' || !isEmailChar(at(i - 1)) || !isEmailChar(at(i + 1))) continue;
    // After "@": at least one set character, then ".", then two alphanumerics;
    // everything between "@" and that "." must be set characters.
    for (std::size_t p = i + 2; p < n && isEmailChar(at(p - 1)); ++p) {
      if (s[p] == '.' && isAlnum(at(p + 1)) && isAlnum(at(p + 2))) return true;
    }
  }
  return false;
}

// Makes no test of its own and always reports, so call it only once isValidEmailAddress has
// returned false.
void throwExceptionIfEmailIsNotValid(std::string_view email, std::string_view /*name*/,
                                     const ResponseCallback& callback) {
  callback.exception(
      OrvaneExceptionRequest::buildInternalExceptionRequest(invalidEmailMessage(email)));
}

// The end never moves below begin, so text made only of white space gives an empty string.
std::string trim(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && isSpace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string buildAclRequest(const std::vector<ACL>& rules) {
  platform::Json::Object map;
  for (const ACL& rule : rules) {
    // A rule lacking its user or permission is skipped, because reading an empty optional would be
    // undefined.
    if (!rule.getUser() || !rule.getPermission()) continue;
    // If a user occurs twice, the later permission replaces the earlier one. With no usable rules
    // the result is "[{}]".
    map[*rule.getUser()] = *rule.getPermission();
  }
  return "[" + platform::writeJson(platform::Json(std::move(map))) + "]";
}

std::string buildAclRequest(const ACL& rule) {
  return buildAclRequest(std::vector<ACL>{rule});
}

std::string queryLength(const platform::Json& query) {
  // A list of two or more elements is already the array wanted; a single object such as {"a":true}
  // is wrapped below to give [{"a":true}].
  if (query.isArray() && query.size() > 1) return platform::writeJson(query);
  return "[" + platform::writeJson(query) + "]";
}

}  // namespace cloud::Util
