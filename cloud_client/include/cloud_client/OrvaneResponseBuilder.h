// Reads the envelope of a success answer:
// {"orvane":{"response":{"success":…,"totalRecords":…,"<service>":{…}}}}.
// The text forms decode the answer anew; those in namespace decoded read an
// answer the caller has decoded already.
#pragma once

#include <optional>
#include <string_view>

#include "platform/core/json.h"

namespace cloud::OrvaneResponseBuilder {

std::optional<platform::Json> getServiceJSONObject(std::string_view name, std::string_view answer);
std::optional<platform::Json> getResource(std::string_view answer);
std::optional<bool> isResponseSuccess(std::string_view answer);
std::optional<double> getTotalRecords(std::string_view answer);

// On an answer already decoded.
namespace decoded {
const platform::Json* getServiceJSONObject(std::string_view name, const platform::Json& answer);
const platform::Json* getResource(const platform::Json& answer);
std::optional<bool> isResponseSuccess(const platform::Json& answer);
std::optional<double> getTotalRecords(const platform::Json& answer);
}  // namespace decoded

}  // namespace cloud::OrvaneResponseBuilder
