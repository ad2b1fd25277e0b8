// The request signature as the service checks it. A request is signed over the
// sign parameters (apiKey, version, timeStamp and, when sent, sessionId,
// adminKey, fbAccessToken, all read from headers) plus the operation's own
// values (the body text, the values in its path). The service rebuilds that
// set from what it received, signs it with its secret key and compares the
// result with the "signature" header in constant time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "cloud_server/faults.h"
#include "cloud_server/http_message.h"
#include "platform/core/clock.h"

namespace cloud_server {

using SignParams = std::map<std::string, std::string>;  // walked in byte order of the keys

struct KeyPair {
  std::string apiKey;
  std::string secretKey;
};

// URL encoding of a value: LF becomes CR LF; every byte other than an ASCII
// letter or digit, blank, '-', '_', '.', '~' becomes %XX (upper-case hex);
// then every blank becomes '+'.
std::string urlEncodeValue(std::string_view text);

// Percent-decoding of one path segment; absent on a malformed escape. '+'
// stays '+' in a path.
std::optional<std::string> percentDecode(std::string_view text);

// Every key followed by its value, in key order, nothing between.
std::string signatureText(const SignParams& params);

// urlEncode(Base64(HMAC-SHA1(secretKey, signatureText(params)))): the value of
// the "signature" header.
std::string requestSignature(std::string_view secretKey, const SignParams& params);

// Seconds since 1970 UTC of a time stamp "YYYY-MM-DDTHH:MM:SS.mmmZ"; absent
// when the text has another shape or names no real date and time.
std::optional<std::int64_t> parseTimestamp(std::string_view text);

inline constexpr std::int64_t kTimestampWindowSeconds = 5 * 60;

// Checks the signing headers of request and its signature over them plus
// ownValues; a Fault when anything does not hold.
std::optional<Fault> checkSignature(const HttpRequest& request, const SignParams& ownValues,
                                    const KeyPair& keys, const platform::Clock& clock);

}  // namespace cloud_server
