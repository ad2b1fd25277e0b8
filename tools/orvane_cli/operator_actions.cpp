#include "operator_actions.h"

#include <iostream>

#include "cloud_server/data_service.h"
#include "cloud_server/game_service.h"
#include "cloud_server/operator_store.h"
#include "cloud_server/password_hasher.h"
#include "cloud_server/push_service.h"

namespace orvane_cli {

namespace {

using platform::Error;
using platform::Json;

// A payload that is JSON is shown as JSON, anything else as its text.
Json payloadJson(const std::string& payload) {
  auto json = platform::parseJson(payload);
  return json ? std::move(*json) : Json(payload);
}

platform::Result<Json> addFacebookAccount(const std::string& dbPath, const Args& a) {
  // Dereferencing is right for these four texts because their row marks them as required; picture
  // may be left off and then becomes an empty text.
  cloud_server::FacebookAccount account{.accessToken = *a.text(0),
                                        .userName = *a.text(1),
                                        .facebookId = *a.text(2),
                                        .name = *a.text(3),
                                        .picture = a.text(4).value_or(""),
                                        .friendFacebookIds = a.users(5)};
  if (auto added = cloud_server::GameService::addFacebookAccount(dbPath, account); !added) {
    return added.error();
  }
  // The answer leaves out the access token, and friends is a count, not the list of ids.
  return Json(Json::Object{{"facebookId", Json(account.facebookId)},
                           {"userName", Json(account.userName)},
                           {"name", Json(account.name)},
                           {"friends", Json(account.friendFacebookIds.size())}});
}

platform::Result<Json> listOutbox(const std::string& dbPath, const Args& a) {
  auto messages = cloud_server::PushService::listOutbox(dbPath, a.text(0).value_or(""));
  if (!messages) return messages.error();
  Json list = Json::array();
  for (const auto& m : *messages) {
    Json item = Json::object();
    item["deviceToken"] = Json(m.deviceToken);
    item["deviceType"] = Json(m.deviceType);
    item["userName"] = Json(m.userName);
    item["message"] = payloadJson(m.payload);
    // The channel key is present only for a message that has a channel, so readers of the list
    // must allow for its absence.
    if (!m.channel.empty()) item["channel"] = Json(m.channel);
    item["sentOn"] = Json(m.sentOn);
    item["expiresOn"] = Json(m.expiresOn);
    list.push_back(std::move(item));
  }
  return list;
}

// Overwrites a password before its memory goes back (through a volatile
// pointer, so that the stores are not left out as dead).
void wipe(std::string& text) {
  volatile char* bytes = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
}

// A console operator: the password is one line of standard input (never an
// argument, where other users of the machine could read it).
platform::Result<Json> addOperator(const std::string& dbPath, const Args& a) {
  const std::string name = *a.text(0);
  if (auto bad = cloud_server::OperatorStore::checkName(name)) return Error{*bad};
  const std::string roleName = a.text(1).value_or("viewer");
  auto role = cloud_server::operatorRoleNamed(roleName);
  if (!role) return Error{"the role is viewer or admin, not " + roleName};
  std::string password;
  if (!std::getline(std::cin, password)) {
    return Error{"no password on standard input (one line)"};
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.size() < 8) {
    wipe(password);
    return Error{"the password must have at least 8 characters"};
  }
  auto hasher = cloud_server::PasswordHasher::create({});
  if (!hasher) return hasher.error();
  std::optional<std::string> hash = hasher.value()->hashNow(password);
  wipe(password);
  hasher.value()->stop();
  if (!hash) return Error{"the password could not be hashed"};
  auto store = cloud_server::OperatorStore::open(dbPath);
  if (!store) return store.error();
  bool replaced = false;
  auto put = store.value()->put(
      {.name = name,
       .passwordHash = *hash,
       .role = *role,
       .createdOn = cloud_server::timestampOf(platform::SystemClock::instance())},
      &replaced);
  if (!put) return put.error();
  return Json(Json::Object{{"operator", Json(name)},
                           {"role", Json(std::string(cloud_server::operatorRoleName(*role)))},
                           {"replaced", Json(replaced)}});
}

}  // namespace

const std::vector<OperatorAction>& operatorActions() {
  static const std::vector<OperatorAction> actions = {
      {"add",
       "add a console operator (or set a new password and role for one): the password is one "
       "line of standard input, stored as an argon2id hash; the role is viewer (reads only, "
       "the default) or admin",
       {{"name"}, {"role", ArgKind::Text, true}},
       addOperator},
      {"facebook-add",
       "store (or replace, by Facebook id) an account of the Facebook stand-in table and its "
       "friends; the access token is read from standard input (-) or a file (@FILE)",
       {{"accessToken", ArgKind::Secret},
        {"userName"},
        {"facebookId"},
        {"name"},
        {"picture", ArgKind::Text, true},
        {"friendFacebookIds", ArgKind::Users, true}},
       addFacebookAccount},
      {"outbox",
       "list the push messages waiting for one device token (or for every one), oldest first",
       {{"deviceToken", ArgKind::Text, true}},
       listOutbox},
  };
  return actions;
}

const OperatorAction* findOperatorAction(std::string_view name) {
  for (const auto& action : operatorActions()) {
    if (action.name == name) return &action;
  }
  return nullptr;
}

std::string describeOperatorActions() {
  std::string text =
      "orvane-cli operator: actions on the cloud service's database (--db: its SQLite file,\n"
      "default orvane-cloud.db, or a postgresql:// URI); they work while the service runs.\n\n"
      "actions:\n";
  for (const auto& action : operatorActions()) {
    text +=
        "  " + describe(action.name, action.args) + "\n      " + std::string(action.summary) + "\n";
  }
  return text;
}

}  // namespace orvane_cli
