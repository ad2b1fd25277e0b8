/*
 * Small builders for the rows that describe service calls: text with a default, a one-member JSON
 * wrapper, and GET operations for lists and pages.
 */
#include "cloud_client/OperationRows.h"

namespace cloud::rows {

using platform::Json;
using P = RequestPath;

std::string str(const Text& value) {
  return value.value_or(std::string());
}

Json under(const char* object, Json::Object fields) {
  Json::Object outer;
  outer.emplace(object, Json(std::move(fields)));
  return Json(std::move(outer));
}

CloudOperation listing(const char* path, const char* resource, bool isArray) {
  return {.method = HttpMethod::Get,
          .path = {P::fixed(path)},
          .resource = resource,
          .isArray = isArray};
}

// Both numbers go into the path and into the signed values, so a page asked for with 10 and 20 is
// also signed with 10 and 20.
CloudOperation paging(const char* path, double max, double offset, const char* resource) {
  return {.method = HttpMethod::Get,
          .path = {P::fixed(path), P::value(max), P::value(offset)},
          .signedValues = {{"max", max}, {"offset", offset}},
          .resource = resource,
          .isArray = true};
}

}  // namespace cloud::rows
