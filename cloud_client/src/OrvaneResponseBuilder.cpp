#include "cloud_client/OrvaneResponseBuilder.h"

namespace cloud::OrvaneResponseBuilder {

namespace decoded {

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
template <typename F>
auto onDecoded(std::string_view answer, F&& f) -> decltype(f(platform::Json{})) {
  auto decoded = platform::parseJson(answer);
  if (!decoded) return {};
  return f(*decoded);
}
}  // namespace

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
