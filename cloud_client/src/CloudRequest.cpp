#include "cloud_client/CloudRequest.h"

#include "platform/core/number_text.h"
#include "platform/core/percent.h"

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
    // A path value is encoded as a query value is, except that a blank is %20:
    // "+" is a blank only in a query.
    platform::appendPercentEncoded(out, part.text, {.lineFeedAsCrLf = true});
  }
  return out;
}

}  // namespace cloud
