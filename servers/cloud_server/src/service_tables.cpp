/*
 * Turns the text and JSON of requests into checked values, and stores catalogue entries made from
 * them. Each check hands back either the value or the Fault to answer with, and callers stop at
 * the first Fault. addNamedEntry() shows the pattern: it reads the members through nameMember()
 * and textMember(), then inserts. No state is kept between calls.
 */
#include "service_tables.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "cloud_server/signature.h"
#include "store_database.h"

namespace cloud_server::tables {

using platform::Json;

platform::Result<Db> openDb(const std::string& target, const sql::Schema& component) {
  return openStore(target, component);
}

Checked<NamedEntry> addNamedEntry(sql::Connection& db, std::string_view table, const Json& object,
                                  const std::string& now, const Fault& taken) {
  auto name = nameMember(object, "name");
  if (auto* fault = std::get_if<Fault>(&name)) return *fault;
  auto description = textMember(object, "description", 4096);
  if (auto* fault = std::get_if<Fault>(&description)) return *fault;
  // A table name cannot be bound as a parameter, so it is joined into the SQL; table must be a
  // fixed name from the code, never text from a request.
  Statement insert(db, "INSERT INTO " + std::string(table) +
                           " (name, description, created_on) VALUES (?1, ?2, ?3) "
                           "ON CONFLICT(name) DO NOTHING RETURNING id");
  insert.bind(1, std::get<std::string>(name))
      .bind(2, std::get<std::string>(description))
      .bind(3, now);
  // One statement tells three outcomes apart: a row carries the new id, Done without a row means
  // the conflict clause skipped a stored name, and Failed is a database error.
  const Step step = insert.step();
  if (step == Step::Failed) return faults::internalError();
  if (step == Step::Done) return taken;
  return NamedEntry{insert.integer(0), std::move(std::get<std::string>(name)),
                    std::move(std::get<std::string>(description))};
}

Checked<Json> bodyObject(const std::string& body, std::string_view outer, std::string_view inner) {
  auto parsed = platform::parseJson(body);
  if (!parsed) return faults::malformedJson(parsed.error().message);
  const Json* object = parsed->find("orvane");
  std::string path = "orvane";
  for (std::string_view key : {outer, inner}) {
    if (key.empty()) continue;
    // The path grows even after a member was missing, so the fault names the whole expected path
    // and not just the part that was found. An empty inner ends the walk at outer.
    path += ".";
    path += key;
    object = object ? object->find(key) : nullptr;
  }
  if (!object || !object->isObject()) return faults::missingField(path);
  return *object;
}

std::optional<Fault> checkName(std::string_view field, std::string_view value) {
  if (value.empty()) return faults::invalidValue(std::string(field), "empty");
  if (value.size() > 256) return faults::invalidValue(std::string(field), "too long");
  // Read as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be negative and be
  // refused as control characters.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) return faults::invalidValue(std::string(field), "control character");
  }
  return std::nullopt;
}

Checked<std::string> nameMember(const Json& object, std::string_view key) {
  const Json* member = object.find(key);
  // A member that is null counts as missing, not as a wrong type.
  if (!member || member->isNull()) return faults::missingField(std::string(key));
  if (!member->isString()) return faults::invalidValue(std::string(key), "not a text");
  if (auto fault = checkName(key, member->asString())) return *fault;
  return member->asString();
}

Checked<std::string> textMember(const Json& object, std::string_view key, std::size_t maxBytes) {
  const Json* member = object.find(key);
  if (!member || member->isNull()) return faults::missingField(std::string(key));
  if (!member->isString()) return faults::invalidValue(std::string(key), "not a text");
  if (member->asString().size() > maxBytes) {
    return faults::invalidValue(std::string(key), "too long");
  }
  return member->asString();
}

Checked<double> numberMember(const Json& object, std::string_view key) {
  const Json* member = object.find(key);
  if (!member || member->isNull()) return faults::missingField(std::string(key));
  if (!member->isNumber() || !std::isfinite(member->asNumber())) {
    return faults::invalidValue(std::string(key), "not a number");
  }
  return member->asNumber();
}

Checked<std::int64_t> countValue(std::string_view field, std::string_view text,
                                 std::int64_t limit) {
  std::int64_t value = 0;
  // from_chars accepts neither a leading space nor a plus sign, and stops at the first character
  // that is no digit; the test of end below therefore refuses "10x".
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec == std::errc::result_out_of_range) {
    // A number too large for 64 bits is still just larger than the limit, so it becomes the limit.
    // With a minus sign it goes on to be refused below.
    if (!text.empty() && text.front() != '-') return limit;
  }
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) {
    return faults::invalidValue(std::string(field), "not a whole number of 0 or more");
  }
  return value > limit ? limit : value;
}

Checked<std::vector<std::string>> userListValue(std::string_view field, std::string_view text,
                                                std::size_t maxUsers) {
  auto parsed = platform::parseJson(text);
  if (!parsed || !parsed->isArray()) {
    return faults::invalidValue(std::string(field), "not a JSON list of names");
  }
  // Checked before any name is copied; one bad name then refuses the whole list, and repeated
  // names are kept.
  if (parsed->size() > maxUsers) return faults::invalidValue(std::string(field), "too many users");
  std::vector<std::string> users;
  for (const Json& user : parsed->asArray()) {
    if (!user.isString()) return faults::invalidValue(std::string(field), "a user is not a text");
    if (auto fault = checkName(field, user.asString())) return *fault;
    users.push_back(user.asString());
  }
  return users;
}

std::optional<std::string> timestampPlusSeconds(std::string_view timestamp, std::int64_t seconds) {
  auto base = parseTimestamp(timestamp);
  if (!base) return std::nullopt;
  // The base counts whole seconds, so the milliseconds are read separately, from characters 20 to
  // 22, and carried over. A stamp ending in 23:59:59.250Z plus 1 second ends in 00:00:00.250Z on
  // the next day; one without a fraction gets .000.
  int millis = 0;
  if (timestamp.size() >= 23) {
    std::from_chars(timestamp.data() + 20, timestamp.data() + 23, millis);
  }
  platform::UtcTime t = platform::utcFromEpochMs((*base + seconds) * 1000 + millis);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.millisecond);
  return std::string(text);
}

}  // namespace cloud_server::tables
