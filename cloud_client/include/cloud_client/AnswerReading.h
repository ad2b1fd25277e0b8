// What every service's answer builder does alike when it turns a success
// answer {"orvane":{"response":{"success":…,"totalRecords":…,
// "<service>":{"<record>":…}}}} into records. A builder names its service
// object and record member and reads its own fields; these do the rest.
// None of them asserts on what the answer holds.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "cloud_client/OrvaneResponseBuilder.h"
#include "cloud_client/ResponseCallback.h"
#include "platform/core/json.h"

namespace cloud::answer {

// The member name of json; null when json is not an object or lacks it.
platform::Json* member(platform::Json& json, std::string_view name);
// The answer's service object ("users", "games", …); null when it has none.
platform::Json* serviceObject(platform::Json& answer, std::string_view service);
// A text field; a number reads in the number text form; absent otherwise.
std::optional<std::string> textOf(const platform::Json& json, std::string_view name);
// The decoded answer text; null when it is not JSON.
platform::Json decode(std::string_view answer);

// Every record carries the whole answer text and the envelope's success flag.
void complete(OrvaneRecord& record, const std::string& answer, const platform::Json& decoded);
// The record of an answer without a service object (a count, say): the
// answer text, the success flag and totalRecords only.
template <typename Record>
std::shared_ptr<Record> envelopeRecord(const std::string& answer, const platform::Json& decoded);

// A member holding one element or several: a non-empty array is the list of
// its elements in order; anything else is one element, an absent member and
// an empty array reading as an empty object.
template <typename J>
platform::Json oneElement(J* member);
// read(element) of each element, as a List made from one T or a vector of T.
template <typename List, typename J, typename Read>
List oneOrMany(J* member, Read read);

// One record: read(service object), or the envelope record when the answer
// has no service object; completed either way.
template <typename Record, typename Read>
std::shared_ptr<Record> recordOf(const std::string& answer, platform::Json& decoded,
                                 std::string_view service, Read read);
// The records of the service object's member `name` by the one-or-many rule
// (a list, or one record), each read(element) and completed; the envelope
// record when the answer has no service object.
template <typename Record, typename Read>
OrvaneResult recordsOf(const std::string& answer, platform::Json& decoded, std::string_view service,
                       std::string_view name, Read read);

// ---- Definitions of the templates above.

template <typename Record>
std::shared_ptr<Record> envelopeRecord(const std::string& answer, const platform::Json& decoded) {
  auto record = std::make_shared<Record>();
  complete(*record, answer, decoded);
  record->setTotalRecords(OrvaneResponseBuilder::decoded::getTotalRecords(decoded));
  return record;
}

template <typename J>
platform::Json oneElement(J* member) {
  static_assert(std::is_same_v<std::remove_const_t<J>, platform::Json>);
  if (member == nullptr || member->isArray()) return platform::Json::object();
  return std::move(*member);  // a copy when member is const
}

template <typename List, typename J, typename Read>
List oneOrMany(J* member, Read read) {
  if (member != nullptr && member->isArray() && member->size() > 0) {
    std::vector<decltype(read(platform::Json()))> list;
    list.reserve(member->size());
    for (auto& element : member->asArray()) list.push_back(read(std::move(element)));
    return list;
  }
  return read(oneElement(member));
}

template <typename Record, typename Read>
std::shared_ptr<Record> recordOf(const std::string& answer, platform::Json& decoded,
                                 std::string_view service, Read read) {
  platform::Json* object = serviceObject(decoded, service);
  if (object == nullptr) return envelopeRecord<Record>(answer, decoded);
  std::shared_ptr<Record> record = read(*object);
  complete(*record, answer, decoded);
  return record;
}

template <typename Record, typename Read>
OrvaneResult recordsOf(const std::string& answer, platform::Json& decoded, std::string_view service,
                       std::string_view name, Read read) {
  platform::Json* object = serviceObject(decoded, service);
  if (object == nullptr) return OrvaneResult::ofRecord(envelopeRecord<Record>(answer, decoded));
  struct Records {
    Records(RecordPtr one) : result(OrvaneResult::ofRecord(std::move(one))) {}
    Records(std::vector<RecordPtr> many) : result(OrvaneResult::ofList(std::move(many))) {}
    OrvaneResult result;
  };
  return oneOrMany<Records>(member(*object, name),
                            [&](platform::Json element) -> RecordPtr {
                              std::shared_ptr<Record> record = read(std::move(element));
                              complete(*record, answer, decoded);
                              return record;
                            })
      .result;
}

}  // namespace cloud::answer
