#include "cloud_client/OrvaneResponseBuilder.h"
#include "cloud_client/UserService.h"
#include "platform/core/number_text.h"

namespace cloud::UserResponseBuilder {

namespace {

using platform::Json;

Json* member(Json& object, std::string_view name) {
  if (!object.isObject()) return nullptr;
  auto& members = object.asObject();
  auto it = members.find(name);
  return it == members.end() ? nullptr : &it->second;
}

// The "users" object of a success answer, for taking apart.
Json* usersObject(Json& answer) {
  Json* orvane = member(answer, "orvane");
  Json* response = orvane ? member(*orvane, "response") : nullptr;
  return response ? member(*response, kServiceObject) : nullptr;
}

std::optional<std::string> textOf(const Json& json, std::string_view name) {
  const Json* value = json.find(name);
  if (value == nullptr) return std::nullopt;
  if (value->isString()) return value->asString();
  if (value->isNumber()) return platform::numberText(value->asNumber());
  return std::nullopt;
}

void complete(User& user, const std::string& answer, const Json& decoded) {
  user.setStrResponse(answer);
  user.setResponseSuccess(OrvaneResponseBuilder::decoded::isResponseSuccess(decoded));
}

std::shared_ptr<User> countRecord(const std::string& answer, const Json& decoded) {
  auto user = std::make_shared<User>();
  complete(*user, answer, decoded);
  user->setTotalRecords(OrvaneResponseBuilder::decoded::getTotalRecords(decoded));
  return user;
}

}  // namespace

std::shared_ptr<User> buildObjectFromJSONTree(const Json& json) {
  auto user = std::make_shared<User>();
  if (auto v = textOf(json, "userName")) user->setUserName(std::move(*v));
  if (auto v = textOf(json, "email")) user->setEmail(std::move(*v));
  if (auto v = textOf(json, "sessionId")) user->setSessionId(std::move(*v));
  if (auto v = textOf(json, "createdOn")) user->setCreatedOn(std::move(*v));
  if (const Json* locked = json.find("accountLocked")) {
    if (locked->isBool()) {
      user->setAccountLocked(locked->asBool());
    } else if (locked->isString() &&
               (locked->asString() == "true" || locked->asString() == "false")) {
      user->setAccountLocked(locked->asString() == "true");
    }
  }
  return user;
}

Profile buildProfileObjectFromJSONTree(const Json& json) {
  return Profile::fromJson(json);
}

std::shared_ptr<User> buildUserObject(Json json) {
  auto user = buildObjectFromJSONTree(json);
  if (const Json* profile = json.find("profile")) {
    user->setProfile(buildProfileObjectFromJSONTree(*profile));
  }
  if (Json* docs = member(json, "jsonDoc")) user->setJsonDocList(buildJsonDocumentList(*docs));
  return user;
}

std::shared_ptr<User> buildResponse(const std::string& answer, Json decoded) {
  Json* users = usersObject(decoded);
  if (users == nullptr) return countRecord(answer, decoded);
  Json* one = member(*users, "user");
  auto user = buildUserObject(one ? std::move(*one) : Json::object());
  complete(*user, answer, decoded);
  return user;
}

OrvaneResult buildArrayResponse(const std::string& answer, Json decoded) {
  Json* users = usersObject(decoded);
  if (users == nullptr) return OrvaneResult::ofRecord(countRecord(answer, decoded));
  Json* many = member(*users, "user");
  if (many != nullptr && many->isArray() && many->size() > 0) {
    Json::Array elements = std::move(many->asArray());
    std::vector<RecordPtr> records;
    records.reserve(elements.size());
    for (Json& element : elements) {
      auto user = buildUserObject(std::move(element));
      complete(*user, answer, decoded);
      records.push_back(std::move(user));
    }
    return OrvaneResult::ofList(std::move(records));
  }
  // One object, or an empty array (a record without user fields).
  auto user =
      buildUserObject(many != nullptr && many->isObject() ? std::move(*many) : Json::object());
  complete(*user, answer, decoded);
  return OrvaneResult::ofRecord(std::move(user));
}

std::shared_ptr<User> buildResponse(std::string_view answer) {
  auto decoded = platform::parseJson(answer);
  return buildResponse(std::string(answer), decoded ? std::move(*decoded) : Json());
}

OrvaneResult buildArrayResponse(std::string_view answer) {
  auto decoded = platform::parseJson(answer);
  return buildArrayResponse(std::string(answer), decoded ? std::move(*decoded) : Json());
}

}  // namespace cloud::UserResponseBuilder
