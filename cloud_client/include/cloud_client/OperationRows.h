// Helpers for writing a service's operations as CloudOperation rows: the
// pieces every service's table repeats (a text argument, the body's inner
// object, a plain listing, a page of a listing).
#pragma once

#include <string>

#include "cloud_client/CloudRequest.h"
#include "cloud_client/Util.h"
#include "platform/core/json.h"

namespace cloud::rows {

// The text of a required argument. The operations are built before their
// checks run; a missing text is then never sent, so any stand-in will do.
std::string str(const Text& value);

// The value of the body's "orvane" member: {"<object>":{fields}}.
platform::Json under(const char* object, platform::Json::Object fields);

// GET <path>, no arguments; its answer read by resource's builder.
CloudOperation listing(const char* path, const char* resource, bool isArray);

// GET <path>/<max>/<offset>, both signed as "max" and "offset"; an array answer.
CloudOperation paging(const char* path, double max, double offset, const char* resource);

}  // namespace cloud::rows
