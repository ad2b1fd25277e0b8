// The console's answers and forms: every answer carries the console's strict
// headers (a Content-Security-Policy of its own script and style only,
// nosniff, no framing, no caching).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "cloud_server/http_message.h"

namespace cloud_server {

void secure(HttpResponse& response);
HttpResponse html(int status, std::string body);
HttpResponse plainText(int status, std::string text);
HttpResponse redirect(std::string location);

// A POST's form fields; absent when the body is not a form.
std::optional<std::map<std::string, std::string>> formOf(const HttpRequest& request);
// A GET's query fields (none when it has no query).
std::map<std::string, std::string> queryOf(const HttpRequest& request);
// One field of a form or query, empty when absent.
std::string field(const std::map<std::string, std::string>& form, const std::string& name);
// The "page" field of a listing, from 0: 0 when absent or not a whole number,
// at most 10000.
std::int64_t pageOf(const std::map<std::string, std::string>& fields);

}  // namespace cloud_server
