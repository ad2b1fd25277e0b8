#include "cloud_client/CloudRequest.h"

#include "platform/core/number_text.h"

namespace cloud {

const char* methodName(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get:
      return "GET";
    case HttpMethod::Post:
      return "POST";
    case HttpMethod::Put:
      return "PUT";
    case HttpMethod::Delete:
      return "DELETE";
  }
  return "GET";
}

RequestPath::Part RequestPath::value(double number) {
  return {platform::numberText(number), true};
}

RequestPath& RequestPath::prepend(Part part) {
  parts_.insert(parts_.begin(), std::move(part));
  return *this;
}

std::string RequestPath::encoded() const {
  std::string out;
  bool first = true;
  for (const Part& part : parts_) {
    if (!first) out += '/';
    first = false;
    if (!part.isValue) {
      out += part.text;
      continue;
    }
    // Util::urlEncode writes blanks as "+" (and a real "+" as %2B), so every
    // "+" left is a blank.
    for (char c : Util::urlEncode(std::string_view(part.text))) {
      if (c == '+') {
        out += "%20";
      } else {
        out += c;
      }
    }
  }
  return out;
}

}  // namespace cloud
