// The pure helpers of the request recipe: URL encoding and query strings, the
// request signature, timestamps, the argument checks, and the texts of access
// rule lists and queries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_client/JSONDocument.h"
#include "cloud_client/ResponseCallback.h"
#include "platform/core/clock.h"
#include "platform/core/json.h"

namespace cloud {

class OrvaneLog;

// A text argument of an operation; absent until the caller has one.
using Text = std::optional<std::string>;
// Sign parameters, meta headers, header maps and query maps: texts or numbers
// by name, walked in ascending byte order of their names.
using ParamMap = platform::Json::Object;

namespace Util {

// Line feeds become CR LF, every byte but ASCII letters, digits, blank, "-",
// "_", "." and "~" becomes %XX (upper-case hex), then blanks become "+".
std::string urlEncode(std::string_view text);
std::string urlEncode(double number);  // the number text form, then encoded
// Absent for null; a text or number as above; other values as their JSON text.
std::optional<std::string> urlEncodeParam(const platform::Json& value);

// key=value& for every entry in key order; the empty text for an empty map.
std::string buildQueryString(const ParamMap& params);

// How a parameter value reads in the signed text and in a header: a text as it
// is, a number in the number text form, anything else as its JSON text.
std::string paramText(const platform::Json& value);

// The URL-encoded Base64 HMAC-SHA1, under secretKey, of every key and value of
// params in key order with nothing between them. With log in debug, prints
// "SignParams is : " and the params with their secrets left out.
std::string sign(std::string_view secretKey, const ParamMap& params,
                 const OrvaneLog* log = nullptr);
// Base64 of HMAC-SHA1(key = the bytes of secretKey, message = text).
std::string calculateSignature(std::string_view secretKey, std::string_view text);
// The text sign() covers (exposed for tests and the benchmark).
std::string signedText(const ParamMap& params);

// 2014-03-05T09:07:02.000Z, the milliseconds always 000.
std::string getUTCFormattedTimestamp(const platform::Clock& clock);
std::string getUTCFormattedTimestampWithUserInputDate(const platform::UtcTime& date);

// True for an absent value, the empty text, or white space only.
bool isNullOrBlank(const Text& value);
// Reports "<name> parameter can not be null." / "... can not be blank." to
// callback.onException; nothing for any other value.
void throwExceptionIfNullOrBlank(const Text& value, std::string_view name,
                                 const ResponseCallback& callback);
// Somewhere in text: [A-Za-z0-9.%+-]+ "@" [A-Za-z0-9.%+-]+ "." [A-Za-z0-9]{2,4}.
bool isValidEmailAddress(std::string_view text);
// Reports "<email> is not valid email address." to callback.onException.
void throwExceptionIfEmailIsNotValid(std::string_view email, std::string_view name,
                                     const ResponseCallback& callback);
std::string trim(std::string_view text);

// "[" + {"user":"permission",...} + "]"; a later rule for a user wins.
std::string buildAclRequest(const std::vector<ACL>& rules);
std::string buildAclRequest(const ACL& rule);

// A list of more than one element as its JSON text; anything else enclosed in
// a JSON array (so a list of one is enclosed twice).
std::string queryLength(const platform::Json& query);

// The argument-check messages.
std::string nullMessage(std::string_view name);
std::string blankMessage(std::string_view name);
std::string invalidEmailMessage(std::string_view email);

}  // namespace Util

}  // namespace cloud
