// Push: device tokens (one user and kind each), channels with their users and
// devices, and the outbox. A sent message is written, in the request's one
// transaction, once per device token it reaches; it is kept until its expiry
// (the body's expiry plus kMessageLifetimeSeconds) and dropped after it.
#include "cloud_server/push_service.h"

#include <set>

#include "cloud_server/service_schema.h"
#include "service_tables.h"
#include "store_database.h"

namespace cloud_server {

namespace {

using platform::Json;

// How long a message waits in the outbox after the expiry its sender gives
// (which the client sets to the moment it sends): 30 days.
constexpr std::int64_t kMessageLifetimeSeconds = 30LL * 24 * 60 * 60;
// The most users one message may name in a group or select through a query.
constexpr std::size_t kMaxGroup = 1000;
constexpr std::size_t kMaxPayloadBytes = 4096;

// Compares exact spellings, so "ios" or "Android" is refused. Device storing and sending by type
// share this list, so a type that can be stored can also be addressed.
bool knownType(const std::string& type) {
  return type == "ANDROID" || type == "iOS" || type == "WP7";
}

// {"push":object}
HttpResponse pushAnswer(Json object) {
  Json response;
  response["push"] = std::move(object);
  return successAnswer(std::move(response));
}

// The answers place this object under "channels", then "channel", so its member names are part of
// what clients read.
Json channelJson(const std::string& name, const std::string& description) {
  Json channel;
  channel["channelName"] = name;
  channel["description"] = description;
  return channel;
}

// Holds one database connection and a reference to the document service. The handlers follow one
// pattern: read and check the body, ask call whether the caller may act for the user concerned,
// then touch the tables and build the answer. The routes capture this object, so it must outlive
// them.
class LocalPushService : public PushService {
 public:
  // Takes over the database handle but only refers to documents, which must live at least as long
  // as this service.
  LocalPushService(tables::Db db, DocumentService& documents)
      : db_(std::move(db)), documents_(documents) {}

  std::vector<DataRoute> routes() override;

 private:
  sql::Connection& db() const { return *db_; }

  struct ChannelRow {
    std::int64_t id = 0;
    std::string name;
    std::string description;
  };
  // Names are matched exactly. The callers turn nullopt into the channelNotFound answer, and use
  // the id of a found row to read or write the subscription tables.
  std::optional<ChannelRow> findChannel(const std::string& name) const {
    Statement row(db(), "SELECT id, name, description FROM push_channels WHERE name = ?1");
    row.bind(1, name);
    if (row.step() != Step::Row) return std::nullopt;
    return ChannelRow{row.integer(0), row.text(1), row.text(2)};
  }

  HttpResponse storeToken(DataCall& call);
  HttpResponse createChannel(DataCall& call);
  // Serves both directions, since the body, the checks and the answer are the same; subscribe
  // picks the statement.
  HttpResponse subscribeUser(DataCall& call, bool subscribe);
  HttpResponse subscribeDevice(DataCall& call);
  HttpResponse unsubscribeDevice(DataCall& call);
  HttpResponse deleteToken(DataCall& call);
  // Chosen per route in routes() and switched on in audienceOf. User and Group need the right to
  // act for each user named; the other targets reach users the caller does not name, and need the
  // right to act for all.
  enum class Target { User, Channel, Group, All, Type, Query };
  HttpResponse send(DataCall& call, Target target);
  // Whom a message reaches: a SELECT of device tokens with its one bound
  // value, and what the answer says of the target.
  struct Audience {
    // Must yield the columns token, type and user_name and use no parameter but ?1, because send
    // wraps it as a subquery and binds ?2 to ?5 itself. Request values belong in bound, not in
    // this text.
    std::string select;
    // Always text: a name or type as it is, a channel id in decimal digits, a list of users as one
    // JSON array.
    std::string bound;
    // Set for a channel message only, and stored with each outbox row.
    std::string channelName;
    // Starts with what describes the target; send adds the message, the expiry and the delivered
    // count.
    Json answer;
  };
  // Checks the caller's rights for the target as well as finding its devices, so send must not
  // write anything before this has succeeded.
  Checked<Audience> audienceOf(DataCall& call, const Json& message, Target target);

  // Stores token for user and type (a token given again moves to its new user).
  bool putDevice(const std::string& token, const std::string& user, const std::string& type,
                 const std::string& now);

  tables::Db db_;
  DocumentService& documents_;
};

std::vector<DataRoute> LocalPushService::routes() {
  // Every push operation with a body signs the body alone: the values in its
  // path are read but not signed.
  auto body = [](const char* method, const char* pattern, DataHandler handler,
                 std::vector<std::string> signedHeaders = {}) {
    return DataRoute{method, pattern, true, {}, std::move(handler), std::move(signedHeaders),
                     false};
  };
  // The target is copied into the inner function because the handler is called long after routes()
  // has returned.
  auto sending = [this](Target target) {
    return [this, target](DataCall& c) { return send(c, target); };
  };
  // The target push passes jsonQuery as a signed header because its query travels there and not in
  // the body; left out, the query that picks the receivers would not be covered by the signature.
  // The DELETE route has no body and lists its two parameters instead.
  return {
      body("POST", "push/storeDeviceToken/{userName}",
           [this](DataCall& c) { return storeToken(c); }),
      body("POST", "push/createAppChannel", [this](DataCall& c) { return createChannel(c); }),
      body("POST", "push/subscribeToChannel/{userName}",
           [this](DataCall& c) { return subscribeUser(c, true); }),
      body("PUT", "push/unsubscribeToChannel/{userName}",
           [this](DataCall& c) { return subscribeUser(c, false); }),
      body("POST", "push/sendPushMessageToChannel/{channel}", sending(Target::Channel)),
      body("POST", "push/sendPushMessageToAll", sending(Target::All)),
      body("POST", "push/sendMessage/{userName}", sending(Target::User)),
      body("POST", "push/sendMessageToAllByType", sending(Target::Type)),
      body("POST", "push/sendPushMessageToGroup", sending(Target::Group)),
      body("POST", "push/sendTargetPush/{dbName}/{collectionName}", sending(Target::Query),
           {"jsonQuery"}),
      body("POST", "push/subscribeDeviceToChannel",
           [this](DataCall& c) { return subscribeDevice(c); }),
      body("POST", "push/unsubscribeDeviceToChannel",
           [this](DataCall& c) { return unsubscribeDevice(c); }),
      {"DELETE",
       "push",
       false,
       {"deviceToken", "userName"},
       [this](DataCall& c) { return deleteToken(c); }},
  };
}

// Runs up to two writes, so the caller must hold a transaction, as storeToken and subscribeDevice
// do; otherwise a failure between them could lose the old device without storing the new one.
bool LocalPushService::putDevice(const std::string& token, const std::string& user,
                                 const std::string& type, const std::string& now) {
  // A token that changes hands leaves its old user's channels and messages.
  Statement old(db(), "SELECT user_name FROM push_devices WHERE token = ?1");
  old.bind(1, token);
  // The upsert below does not change user_name, so a change of user needs the delete first. If t1
  // belongs to ann and bob stores it, ann's row goes and a fresh one is inserted for bob. If ann
  // stores it again, the row stays and only its type and time are renewed, which keeps her
  // subscriptions.
  if (old.step() == Step::Row && old.text(0) != user) {
    Statement drop(db(), "DELETE FROM push_devices WHERE token = ?1");
    drop.bind(1, token);
    if (drop.step() != Step::Done) return false;
  }
  Statement put(db(),
                "INSERT INTO push_devices (token, user_name, type, stored_on) "
                "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(token) DO UPDATE "
                "SET type = excluded.type, stored_on = excluded.stored_on");
  put.bind(1, token).bind(2, user).bind(3, type).bind(4, now);
  return put.step() == Step::Done;
}

HttpResponse LocalPushService::storeToken(DataCall& call) {
  auto object = tables::bodyObject(call.request.body, "push");
  if (auto* fault = faultOf(object)) return faultResponse(*fault);
  const Json& body = std::get<Json>(object);
  auto names = tables::nameMembers<3>(body, {"userName", "deviceToken", "type"});
  if (auto* fault = faultOf(names)) return faultResponse(*fault);
  // The names come back in the order they were asked for, so this list and the one passed to
  // nameMembers must be changed together.
  const auto& [userName, token, type] = std::get<0>(names);
  if (auto refused = call.actingFor(userName)) return faultResponse(*refused);
  // The path is not signed but the body is, so the body's user is the one that counts and the path
  // has to agree with it.
  if (userName != call.value("userName")) {
    return faultResponse(faults::invalidValue("userName", "not the user of the path"));
  }
  if (!knownType(type)) {
    return faultResponse(faults::invalidValue("type", "not ANDROID, iOS or WP7"));
  }
  Transaction transaction(db());
  // Evaluated left to right: the commit is reached only when the transaction opened and the device
  // was stored.
  if (!transaction.ok() || !putDevice(token, userName, type, call.now) || !transaction.commit()) {
    return tables::internalFailure();
  }
  Json answer;
  answer["userName"] = userName;
  answer["deviceToken"] = token;
  answer["type"] = type;
  return pushAnswer(std::move(answer));
}

HttpResponse LocalPushService::createChannel(DataCall& call) {
  auto object = tables::bodyObject(call.request.body, "push", "channel");
  if (auto* fault = faultOf(object)) return faultResponse(*fault);
  // The name and description come from the body; channelExists is handed in as the fault for a
  // name already taken. The answer is then built from the entry returned, not from the body.
  auto added = tables::addNamedEntry(db(), "push_channels", std::get<Json>(object), call.now,
                                     faults::channelExists());
  if (auto* fault = faultOf(added)) return faultResponse(*fault);
  const auto& channel = std::get<tables::NamedEntry>(added);
  Json answer;
  answer["channels"]["channel"] = channelJson(channel.name, channel.description);
  return pushAnswer(std::move(answer));
}

// Records the user and not the user's devices. A channel message looks the devices up when it is
// sent, so a device stored after the subscription is reached too.
HttpResponse LocalPushService::subscribeUser(DataCall& call, bool subscribe) {
  auto object = tables::bodyObject(call.request.body, "push", "channel");
  if (auto* fault = faultOf(object)) return faultResponse(*fault);
  const Json& body = std::get<Json>(object);
  auto names = tables::nameMembers<2>(body, {"name", "userName"});
  if (auto* fault = faultOf(names)) return faultResponse(*fault);
  const auto& [name, userName] = std::get<0>(names);
  if (auto refused = call.actingFor(userName)) return faultResponse(*refused);
  if (userName != call.value("userName")) {
    return faultResponse(faults::invalidValue("userName", "not the user of the path"));
  }
  auto channel = findChannel(name);
  if (!channel) return faultResponse(faults::channelNotFound());
  // Both statements take the channel as ?1 and the user as ?2, so one bind serves either.
  Statement change(db(), subscribe ? "INSERT INTO push_channel_users (channel_id, user_name) "
                                     "VALUES (?1, ?2) ON CONFLICT DO NOTHING"
                                   : "DELETE FROM push_channel_users WHERE channel_id = ?1 "
                                     "AND user_name = ?2");
  change.bind(1, channel->id).bind(2, userName);
  if (change.step() != Step::Done) return tables::internalFailure();
  // Subscribing twice also changes no row, but that is a success because the wanted state already
  // holds. Only an unsubscribe that removes nothing is answered with a fault.
  if (!subscribe && change.changes() == 0) return faultResponse(faults::notSubscribed());
  Json answer;
  answer["userName"] = userName;
  answer["channels"]["channel"] = channelJson(channel->name, channel->description);
  return pushAnswer(std::move(answer));
}

HttpResponse LocalPushService::subscribeDevice(DataCall& call) {
  auto object = tables::bodyObject(call.request.body, "push");
  if (auto* fault = faultOf(object)) return faultResponse(*fault);
  const Json& body = std::get<Json>(object);
  auto names = tables::nameMembers<4>(body, {"userName", "channelName", "deviceToken", "type"});
  if (auto* fault = faultOf(names)) return faultResponse(*fault);
  const auto& [user, name, deviceToken, type] = std::get<0>(names);
  if (auto refused = call.actingFor(user)) return faultResponse(*refused);
  if (!knownType(type)) {
    return faultResponse(faults::invalidValue("type", "not ANDROID, iOS or WP7"));
  }
  // Covers the channel lookup, the device and the subscription, so a device is not left stored
  // without the subscription that was asked for.
  Transaction transaction(db());
  if (!transaction.ok()) return tables::internalFailure();
  auto channel = findChannel(name);
  if (!channel) return faultResponse(faults::channelNotFound());
  // Must come before the subscription is added: if the token moves from another user, putDevice
  // deletes the old device row with its subscriptions, and a subscription added earlier would go
  // with it.
  if (!putDevice(deviceToken, user, type, call.now)) {
    return tables::internalFailure();
  }
  Statement add(db(),
                "INSERT INTO push_channel_devices (channel_id, token) VALUES (?1, ?2) ON CONFLICT "
                "DO NOTHING");
  add.bind(1, channel->id).bind(2, deviceToken);
  if (add.step() != Step::Done || !transaction.commit()) return tables::internalFailure();
  Json answer;
  answer["userName"] = user;
  answer["deviceToken"] = deviceToken;
  answer["type"] = type;
  answer["channels"]["channel"] = channelJson(channel->name, channel->description);
  return pushAnswer(std::move(answer));
}

HttpResponse LocalPushService::unsubscribeDevice(DataCall& call) {
  auto object = tables::bodyObject(call.request.body, "push");
  if (auto* fault = faultOf(object)) return faultResponse(*fault);
  const Json& body = std::get<Json>(object);
  auto names = tables::nameMembers<3>(body, {"userName", "channelName", "deviceToken"});
  if (auto* fault = faultOf(names)) return faultResponse(*fault);
  const auto& [user, name, token] = std::get<0>(names);
  if (auto refused = call.actingFor(user)) return faultResponse(*refused);
  auto channel = findChannel(name);
  if (!channel) return faultResponse(faults::channelNotFound());
  // Only the device's own user takes it off a channel.
  Statement drop(db(),
                 "DELETE FROM push_channel_devices WHERE channel_id = ?1 AND token = ?2 AND "
                 "token IN (SELECT token FROM push_devices WHERE user_name = ?3)");
  // A token that belongs to someone else matches no row and gets the same notSubscribed answer as
  // one that is not on the channel. Only the device's own subscription is removed; if its user is
  // subscribed as well, channel messages still reach it.
  drop.bind(1, channel->id).bind(2, token).bind(3, user);
  if (drop.step() != Step::Done) return tables::internalFailure();
  if (drop.changes() == 0) return faultResponse(faults::notSubscribed());
  Json answer;
  answer["userName"] = user;
  answer["deviceToken"] = token;
  answer["channels"]["channel"] = channelJson(channel->name, channel->description);
  return pushAnswer(std::move(answer));
}

HttpResponse LocalPushService::deleteToken(DataCall& call) {
  const std::string& token = call.value("deviceToken");
  const std::string& user = call.value("userName");
  // These values come from the request's parameters and not through nameMembers, so they are
  // checked as names here.
  if (auto fault = tables::checkName("deviceToken", token)) return faultResponse(*fault);
  if (auto fault = tables::checkName("userName", user)) return faultResponse(*fault);
  if (auto refused = call.actingFor(user)) return faultResponse(*refused);
  // Its subscriptions and waiting messages go with it.
  Statement drop(db(), "DELETE FROM push_devices WHERE token = ?1 AND user_name = ?2");
  drop.bind(1, token).bind(2, user);
  if (drop.step() != Step::Done) return tables::internalFailure();
  if (drop.changes() == 0) return faultResponse(faults::deviceTokenNotFound());
  Json answer;
  answer["userName"] = user;
  answer["deviceToken"] = token;
  return pushAnswer(std::move(answer));
}

// Checks the message, resolves the audience, then clears expired rows and writes the new ones in
// one transaction. No device is contacted here; the outbox rows are the delivery.
HttpResponse LocalPushService::send(DataCall& call, Target target) {
  auto object = tables::bodyObject(call.request.body, "push", "message");
  if (auto* fault = faultOf(object)) return faultResponse(*fault);
  const Json& message = std::get<Json>(object);
  auto payload = tables::textMember(message, "payload", kMaxPayloadBytes);
  if (auto* fault = faultOf(payload)) return faultResponse(*fault);
  auto expiry = tables::textMember(message, "expiry", 64);
  if (auto* fault = faultOf(expiry)) return faultResponse(*fault);
  // Adds 30 * 24 * 60 * 60 = 2592000 seconds, so an expiry at noon on 1 March keeps the message
  // until noon on 31 March. Text that is not a time stamp gives no value and is refused.
  auto expiresOn =
      tables::timestampPlusSeconds(std::get<std::string>(expiry), kMessageLifetimeSeconds);
  if (!expiresOn) return faultResponse(faults::invalidValue("expiry", "not a time stamp"));

  auto audience = audienceOf(call, message, target);
  if (auto* fault = faultOf(audience)) return faultResponse(*fault);
  // These names refer into audience and are not copies, so audience has to stay alive until the
  // answer is sent off.
  auto& [select, bound, channelName, answer] = std::get<Audience>(audience);

  Transaction transaction(db());
  if (!transaction.ok()) return tables::internalFailure();
  // The bound is inclusive and listOutbox asks for strictly later, so a message expiring exactly
  // now is both deleted and unlisted. The stamps are compared as bound text, which works only
  // while their format sorts in time order.
  Statement expired(db(), "DELETE FROM push_outbox WHERE expires_on <= ?1");
  expired.bind(1, call.now);
  if (expired.step() != Step::Done) return tables::internalFailure();
  // One statement writes one row per selected device: an audience of three tokens gives three
  // rows. Type and user are copied into the row as they are at this moment.
  Statement deliver(db(),
                    "INSERT INTO push_outbox (token, type, user_name, payload, channel, "
                    "sent_on, expires_on) SELECT d.token, d.type, d.user_name, ?2, ?3, ?4, "
                    "?5 FROM (" +
                        select + ") d");
  deliver.bind(1, bound)
      .bind(2, std::get<std::string>(payload))
      .bind(3, channelName)
      .bind(4, call.now)
      .bind(5, *expiresOn);
  if (deliver.step() != Step::Done) return tables::internalFailure();
  // Read straight after the insert it counts. An audience without devices gives 0, which is still
  // a successful answer.
  const std::int64_t delivered = deliver.changes();
  if (!transaction.commit()) return tables::internalFailure();
  answer["message"] = std::get<std::string>(payload);
  // This is the extended time stored in the outbox, not the expiry the sender gave.
  answer["expiry"] = *expiresOn;
  answer["delivered"] = delivered;  // the device tokens it reached
  return pushAnswer(std::move(answer));
}

Checked<LocalPushService::Audience> LocalPushService::audienceOf(DataCall& call,
                                                                 const Json& message,
                                                                 Target target) {
  Audience audience;
  // Names for the members of audience, so that filling them in the cases below fills the value
  // returned.
  auto& [select, bound, channelName, answer] = audience;
  switch (target) {
    case Target::User: {
      auto user = tables::nameMember(message, "userName");
      if (auto* fault = faultOf(user)) return *fault;
      // The unsigned path must agree with the signed body, as in storeToken.
      if (std::get<std::string>(user) != call.value("userName")) {
        return faults::invalidValue("userName", "not the user of the path");
      }
      if (auto refused = call.actingFor(std::get<std::string>(user))) {
        return *refused;
      }
      bound = std::get<std::string>(user);
      answer["userName"] = bound;
      select = "SELECT token, type, user_name FROM push_devices WHERE user_name = ?1";
      break;
    }
    // The select runs over push_devices rows, so a device that is subscribed itself and also
    // belongs to a subscribed user matches once and gets one message, not two.
    case Target::Channel: {
      if (auto refused = call.actingForAll()) return *refused;
      auto name = tables::nameMember(message, "channel");
      if (auto* fault = faultOf(name)) return *fault;
      if (std::get<std::string>(name) != call.value("channel")) {
        return faults::invalidValue("channel", "not the channel of the path");
      }
      auto channel = findChannel(std::get<std::string>(name));
      if (!channel) return faults::channelNotFound();
      channelName = channel->name;
      // Every audience binds text, so the id travels as digits: 42 becomes "42", and the select
      // casts it back to an integer for the comparison.
      bound = std::to_string(channel->id);
      answer["channels"]["channel"] = channelJson(channel->name, channel->description);
      // The devices of its users and the devices subscribed themselves.
      select =
          "SELECT token, type, user_name FROM push_devices WHERE user_name IN "
          "(SELECT user_name FROM push_channel_users WHERE channel_id = CAST(?1 AS INTEGER)) "
          "OR token IN (SELECT token FROM push_channel_devices "
          "WHERE channel_id = CAST(?1 AS INTEGER))";
      break;
    }
    case Target::Group: {
      // The list is JSON text inside a JSON string, so it is parsed a second time below.
      auto users = tables::textMember(message, "users", 65536);
      if (auto* fault = faultOf(users)) return *fault;
      auto parsed = platform::parseJson(std::get<std::string>(users));
      const Json* list = parsed ? parsed->find("user") : nullptr;
      if (!list) return faults::invalidValue("users", "not {\"user\":[names]}");
      // Written back to text because userListValue takes text: from {"user":["ann","bob"]} it gets
      // ["ann","bob"]. It also receives the limit on the number of names.
      auto names = tables::userListValue("users", platform::writeJson(*list), kMaxGroup);
      if (auto* fault = faultOf(names)) return *fault;
      const auto& v = std::get<std::vector<std::string>>(names);
      // One user the caller may not act for refuses the whole message; nobody in the group gets
      // it.
      for (const std::string& name : v) {
        if (auto refused = call.actingFor(name)) return *refused;
      }
      // The names go as one JSON array in ?1, which jsonTexts unpacks in the select, so the
      // statement has one parameter however many users there are. A name without devices simply
      // matches nothing.
      bound = platform::writeJson(Json(Json::Array(v.begin(), v.end())));
      select = "SELECT token, type, user_name FROM push_devices WHERE user_name IN (" +
               jsonTexts(db(), 1) + ")";
      break;
    }
    case Target::All:
      if (auto refused = call.actingForAll()) return *refused;
      // No value narrows this target, but the select still has to mention ?1 because send binds it
      // for every target.
      select = "SELECT token, type, user_name FROM push_devices WHERE ?1 = ''";
      break;
    case Target::Type: {
      if (auto refused = call.actingForAll()) return *refused;
      auto type = tables::nameMember(message, "type");
      if (auto* fault = faultOf(type)) return *fault;
      if (!knownType(std::get<std::string>(type))) {
        return faults::invalidValue("type", "not ANDROID, iOS or WP7");
      }
      bound = std::get<std::string>(type);
      answer["type"] = bound;
      select = "SELECT token, type, user_name FROM push_devices WHERE type = ?1";
      break;
    }
    case Target::Query: {
      if (auto refused = call.actingForAll()) return *refused;
      auto query = call.request.header("jsonQuery");
      if (!query || query->empty()) return faults::missingField("jsonQuery");
      // The collection comes from the path and the query from the header; the documents found only
      // serve to name the users.
      auto found = documents_.findByQuery(call.value("dbName"), call.value("collectionName"),
                                          std::string(*query), call);
      if (!found) return faults::invalidValue("jsonQuery", found.error().message);
      // The users a query selects are the owners of the documents it finds
      // ({"_$owner":{"owner":name}}); a document stored without a session has none.
      std::set<std::string> owners;
      for (const Json& document : *found) {
        const Json* owner = document.find("_$owner");
        // Passes over a document whose owner is missing or has no name. If none has an owner, the
        // array is empty, no device is selected and the message is delivered to 0.
        if (auto name = owner ? owner->getString("owner") : std::nullopt; name && !name->empty()) {
          owners.insert(*name);
        }
      }
      // Exactly 1000 users pass and 1001 are refused; the message is not cut down to the first
      // 1000.
      if (owners.size() > kMaxGroup) {
        return faults::invalidValue("jsonQuery", "selects too many users");
      }
      bound = platform::writeJson(Json(Json::Array(owners.begin(), owners.end())));
      select = "SELECT token, type, user_name FROM push_devices WHERE user_name IN (" +
               jsonTexts(db(), 1) + ")";
      break;
    }
  }
  return audience;
}

}  // namespace

platform::Result<std::unique_ptr<PushService>> PushService::open(const DataServiceContext& context,
                                                                 DocumentService& documents) {
  // Opens the store with the push schema before the service exists, so a database that cannot be
  // opened gives an error and no service.
  auto db = tables::openDb(context.dbPath, schema::push());
  if (!db) return db.error();
  return std::unique_ptr<PushService>(
      std::make_unique<LocalPushService>(std::move(db.value()), documents));
}

// Needs no running service: it opens the store at dbPath itself and reads with its own connection.
platform::Result<std::vector<OutboxMessage>> PushService::listOutbox(
    const std::string& dbPath, const std::string& deviceToken) {
  auto db = tables::openDb(dbPath, schema::push());
  if (!db) return db.error();
  // Expired rows may still be in the table until a send clears them, so the listing leaves them
  // out by comparing with the current time.
  const std::string now = timestampOf(platform::SystemClock::instance());
  Statement rows(*db.value(),
                 "SELECT token, type, user_name, payload, channel, sent_on, expires_on "
                 "FROM push_outbox WHERE (?1 = '' OR token = ?1) AND expires_on > ?2 ORDER BY id");
  rows.bind(1, deviceToken).bind(2, now);
  std::vector<OutboxMessage> messages;
  Step rc;
  while ((rc = rows.step()) == Step::Row) {
    // Filled by position, so the columns of the SELECT and the members of OutboxMessage must keep
    // the same order.
    messages.push_back({rows.text(0), rows.text(1), rows.text(2), rows.text(3), rows.text(4),
                        rows.text(5), rows.text(6)});
  }
  // The loop ends on a failure as well as at the last row. Only Done means the list is complete,
  // so a partly read list is dropped for an error.
  if (rc != Step::Done) return platform::Error{rows.errorMessage()};
  return messages;
}

}  // namespace cloud_server
