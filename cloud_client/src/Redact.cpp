/*
 * Copies JSON, answers and URLs for trace lines with secret values replaced, leaving the input
 * unchanged. The walk in redactJson judges by member name, not by value, and enters nested
 * objects, arrays and texts that hold JSON. redactedUrl applies the same name test to query
 * parameters.
 */
#include "Redact.h"

#include <algorithm>
#include <cctype>

#include "cloud_client/OrvaneLog.h"

namespace cloud {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values other than EOF, so each char is taken as unsigned.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

const platform::Json& hidden() {
  static const platform::Json value{std::string(OrvaneLog::kHidden)};
  return value;
}

}  // namespace

bool isSecretName(std::string_view name) {
  const std::string key = lower(name);
  // The three words match anywhere in a name, so oldPassword2 is secret; the other names must
  // match as a whole.
  return key.find("password") != std::string::npos || key.find("secret") != std::string::npos ||
         key.find("token") != std::string::npos || key == "apikey" || key == "adminkey" ||
         key == "sessionid" || key == "session_id";
}

platform::Json redactJson(const platform::Json& value, std::string_view parentName) {
  switch (value.kind()) {
    case platform::Json::Kind::Object: {
      // A session object's id is a session id.
      const bool inSession = lower(parentName) == "session";
      platform::Json::Object out;
      for (const auto& [key, member] : value.asObject()) {
        // {"session":{"id":"a","user":"b"}} loses the id but keeps the user; elsewhere a member
        // named id is kept.
        if (isSecretName(key) || (inSession && key == "id")) {
          out.emplace(key, hidden());
        } else {
          out.emplace(key, redactJson(member, key));
        }
      }
      return platform::Json(std::move(out));
    }
    case platform::Json::Kind::Array: {
      platform::Json::Array out;
      out.reserve(value.size());
      // Elements inherit the array's name, so the ids in "session":[{"id":"a"}] are hidden too.
      for (const auto& element : value.asArray()) out.push_back(redactJson(element, parentName));
      return platform::Json(std::move(out));
    }
    case platform::Json::Kind::String: {
      const std::string& text = value.asString();
      // The first character spares a parse of ordinary text. Text that does parse is written anew,
      // so its spacing may differ from the original.
      if (!text.empty() && (text.front() == '{' || text.front() == '[')) {
        auto inner = platform::parseJson(text);
        if (inner) return platform::Json(redactedJsonText(*inner));
      }
      return value;
    }
    default:
      return value;
  }
}

std::string redactedJsonText(const platform::Json& value) {
  return platform::writeJson(redactJson(value));
}

std::string redactedAnswer(std::string_view answer) {
  auto decoded = platform::parseJson(answer);
  if (!decoded) return std::string(answer);
  return redactedJsonText(*decoded);
}

std::string redactedUrl(std::string_view url) {
  const std::size_t question = url.find('?');
  if (question == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, question + 1));
  std::string_view query = url.substr(question + 1);
  // For x?max=10&token=abc&flag only abc is replaced: order and separators stay, and a parameter
  // without "=" is copied whole.
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    const std::string_view key = pair.substr(0, eq);
    if (eq != std::string_view::npos && isSecretName(key)) {
      out.append(key);
      out += '=';
      out.append(OrvaneLog::kHidden);
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    query.remove_prefix(amp + 1);
  }
  return out;
}

}  // namespace cloud
