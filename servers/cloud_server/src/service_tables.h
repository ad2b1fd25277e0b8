// What the games, rewards and push services share: opening their connection
// to the service's database (a SQLite file or PostgreSQL), reading a body's object, checking the
// names and numbers of a request, and the time arithmetic of stored time stamps.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cloud_server/data_service.h"
#include "cloud_server/faults.h"
#include "cloud_server/sql/database.h"
#include "cloud_server/sql/schema.h"
#include "platform/core/json.h"
#include "platform/core/result.h"

namespace cloud_server::tables {

using Db = std::unique_ptr<sql::Connection>;

// Opens target (a SQLite file, with WAL, a busy timeout and foreign keys on,
// or a postgresql:// URI) and brings the component's tables to their newest
// version. Safe while another connection (the running service) has it open.
platform::Result<Db> openDb(const std::string& target, const sql::Schema& component);

// The object at orvane.<outer>[.<inner>] of a JSON body; a fault when the body
// is not JSON or not in that shape.
Checked<platform::Json> bodyObject(const std::string& body, std::string_view outer,
                                   std::string_view inner = {});

// A name (of a game, user, reward, channel, device token): 1..256 bytes, no
// control bytes. field names it in the fault.
std::optional<Fault> checkName(std::string_view field, std::string_view value);
// The text member key of object, checked as a name.
Checked<std::string> nameMember(const platform::Json& object, std::string_view key);
// The text members keys of object, each checked as a name, in the order given;
// the fault of the first that fails.
template <std::size_t N>
Checked<std::array<std::string, N>> nameMembers(const platform::Json& object,
                                                const std::array<std::string_view, N>& keys) {
  std::array<std::string, N> names;
  for (std::size_t i = 0; i < N; ++i) {
    auto name = nameMember(object, keys[i]);
    if (auto* fault = std::get_if<Fault>(&name)) return *fault;
    names[i] = std::move(std::get<std::string>(name));
  }
  return names;
}
// The text member key of object: any text up to maxBytes (a description, a payload).
Checked<std::string> textMember(const platform::Json& object, std::string_view key,
                                std::size_t maxBytes);
// The finite number member key of object.
Checked<double> numberMember(const platform::Json& object, std::string_view key);

// An entry of a catalogue (a game, a reward, a channel): a unique name and a
// description, with its row id once stored.
struct NamedEntry {
  std::int64_t id = 0;
  std::string name;
  std::string description;
};
// Adds the entry that object's members "name" (a name) and "description" (up
// to 4096 bytes) give to table (columns name UNIQUE, description, created_on),
// checked in that order; taken is the fault when the name is stored already.
Checked<NamedEntry> addNamedEntry(sql::Connection& db, std::string_view table,
                                  const platform::Json& object, const std::string& now,
                                  const Fault& taken);

// A count in a path ("10"): a whole number 0..limit (larger ones are limit).
Checked<std::int64_t> countValue(std::string_view field, std::string_view text, std::int64_t limit);

// A JSON array of user names as text ('["a","b"]'): at most maxUsers, each a name.
Checked<std::vector<std::string>> userListValue(std::string_view field, std::string_view text,
                                                std::size_t maxUsers);

// The stored time stamp text seconds after a time stamp; absent when the
// time stamp is malformed.
std::optional<std::string> timestampPlusSeconds(std::string_view timestamp, std::int64_t seconds);

// The answer of a fault or an internal failure.
inline HttpResponse answerFault(const Fault& fault) {
  return faultResponse(fault);
}
inline HttpResponse internalFailure() {
  return faultResponse(faults::internalError());
}

}  // namespace cloud_server::tables
