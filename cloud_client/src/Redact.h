// Trace lines never show a key, a password, a session id or a token. These
// helpers write a JSON value, an answer or a URL for a trace line with such
// values replaced by OrvaneLog::kHidden. A text member that holds JSON (the
// signed body among the sign parameters) is redacted inside as well.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/json.h"

namespace cloud {

// A member or parameter name whose value is secret: any name holding
// "password", "secret" or "token", and apiKey, adminKey, sessionId (any case).
bool isSecretName(std::string_view name);

platform::Json redactJson(const platform::Json& value, std::string_view parentName = {});
std::string redactedJsonText(const platform::Json& value);
// A JSON answer redacted; a text that is not JSON is given back unchanged
// (the log's own scrub still cuts out every secret it knows).
std::string redactedAnswer(std::string_view answer);
// The query string's secret parameters replaced.
std::string redactedUrl(std::string_view url);

}  // namespace cloud
