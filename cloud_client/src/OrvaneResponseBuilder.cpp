/*
 * Reads the parts of a service answer that lie under "orvane" and "response": the success flag,
 * the record count and a named service's object. The functions in the decoded namespace work on
 * parsed JSON, while the overloads that take text parse it on each call and return copies. The
 * helpers in cloud::answer walk the same path through JSON that may be changed, and fill in what a
 * record keeps of its answer.
 */
#include "cloud_client/OrvaneResponseBuilder.h"

#include "cloud_client/AnswerReading.h"
#include "platform/core/number_text.h"

namespace cloud::OrvaneResponseBuilder {

namespace decoded {

// The pointer is good only while answer lives. A response that is not an object counts as absent,
// so the callers can look up members without a further test.
const platform::Json* getResource(const platform::Json& answer) {
  const platform::Json* orvane = answer.find("orvane");
  if (orvane == nullptr) return nullptr;
  const platform::Json* response = orvane->find("response");
  return response != nullptr && response->isObject() ? response : nullptr;
}

const platform::Json* getServiceJSONObject(std::string_view name, const platform::Json& answer) {
  const platform::Json* response = getResource(answer);
  return response != nullptr ? response->find(name) : nullptr;
}

std::optional<bool> isResponseSuccess(const platform::Json& answer) {
  const platform::Json* response = getResource(answer);
  if (response == nullptr) return std::nullopt;
  return response->getBool("success");
}

std::optional<double> getTotalRecords(const platform::Json& answer) {
  const platform::Json* response = getResource(answer);
  if (response == nullptr) return std::nullopt;
  return response->getNumber("totalRecords");
}

}  // namespace decoded

namespace {
// Text that does not parse gives the empty optional of whatever type f returns.
template <typename F>
auto onDecoded(std::string_view answer, F&& f) -> decltype(f(platform::Json{})) {
  auto decoded = platform::parseJson(answer);
  if (!decoded) return {};
  return f(*decoded);
}
}  // namespace

// The value is copied, because the parsed answer is gone once onDecoded returns.
std::optional<platform::Json> getServiceJSONObject(std::string_view name, std::string_view answer) {
  return onDecoded(answer, [&](const platform::Json& d) -> std::optional<platform::Json> {
    const platform::Json* p = decoded::getServiceJSONObject(name, d);
    return p ? std::optional<platform::Json>(*p) : std::nullopt;
  });
}

std::optional<platform::Json> getResource(std::string_view answer) {
  return onDecoded(answer, [](const platform::Json& d) -> std::optional<platform::Json> {
    const platform::Json* p = decoded::getResource(d);
    return p ? std::optional<platform::Json>(*p) : std::nullopt;
  });
}

std::optional<bool> isResponseSuccess(std::string_view answer) {
  return onDecoded(answer, [](const platform::Json& d) { return decoded::isResponseSuccess(d); });
}

std::optional<double> getTotalRecords(std::string_view answer) {
  return onDecoded(answer, [](const platform::Json& d) { return decoded::getTotalRecords(d); });
}

}  // namespace cloud::OrvaneResponseBuilder

namespace cloud::answer {

using platform::Json;

// The pointer lets the caller change the member or move it out, and lasts as long as the member
// stays in json.
Json* member(Json& json, std::string_view name) {
  if (!json.isObject()) return nullptr;
  auto& members = json.asObject();
  auto it = members.find(name);
  return it == members.end() ? nullptr : &it->second;
}

Json* serviceObject(Json& answer, std::string_view service) {
  Json* orvane = member(answer, "orvane");
  Json* response = orvane ? member(*orvane, "response") : nullptr;
  return response ? member(*response, service) : nullptr;
}

// A value sent as a number or as a string is read alike; a boolean, null, object or array counts
// as absent.
std::optional<std::string> textOf(const Json& json, std::string_view name) {
  const Json* value = json.find(name);
  if (value == nullptr) return std::nullopt;
  if (value->isString()) return value->asString();
  if (value->isNumber()) return platform::numberText(value->asNumber());
  return std::nullopt;
}

Json decode(std::string_view answer) {
  auto decoded = platform::parseJson(answer);
  return decoded ? std::move(*decoded) : Json();
}

// decoded must be the parse of answer: the record keeps the raw text but takes its success flag
// from decoded, absent when there is no response object.
void complete(OrvaneRecord& record, const std::string& answer, const Json& decoded) {
  record.setStrResponse(answer);
  record.setResponseSuccess(OrvaneResponseBuilder::decoded::isResponseSuccess(decoded));
}

}  // namespace cloud::answer
