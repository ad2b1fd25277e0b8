#include "output.h"

#include <algorithm>
#include <cctype>

namespace orvane_cli {

using platform::Json;

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative char values,
  // which bytes of UTF-8 text can be.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool isSecretName(std::string_view name) {
  const std::string n = lower(name);
  // The first three match anywhere in the name, so fbAccessToken is hidden; the rest must match
  // whole, so deviceToken is not caught by "token".
  return n.find("password") != std::string::npos || n.find("secret") != std::string::npos ||
         n.find("accesstoken") != std::string::npos || n == "apikey" || n == "adminkey" ||
         n == "sessionid" || n == "token";
}

Json redact(const Json& value) {
  if (value.isArray()) {
    Json out = Json::array();
    for (const auto& item : value.asArray()) out.push_back(redact(item));
    return out;
  }
  if (!value.isObject()) return value;
  Json out = Json::object();
  for (const auto& [key, member] : value.asObject()) {
    // A secret member is replaced whole, even if it is an object or array; a null one stays null,
    // showing that no value was there.
    out[key] = isSecretName(key) && !member.isNull() ? Json(kHidden) : redact(member);
  }
  return out;
}

std::string prettyJson(const Json& value) {
  return platform::writeIndentedJson(value);
}

void Scrub::add(std::string secret) {
  if (secret.size() < 4) return;
  secrets_.push_back(std::move(secret));
  // Longest first, so that a secret holding another is hidden whole.
  std::sort(secrets_.begin(), secrets_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string Scrub::operator()(std::string text) const {
  for (const auto& secret : secrets_) {
    // The search resumes after the mask: a secret such as "****" occurs in the mask itself and
    // would otherwise be found forever.
    for (auto at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + std::string_view(kHidden).size())) {
      text.replace(at, secret.size(), kHidden);
    }
  }
  return text;
}

}  // namespace orvane_cli
