/*
 * Turns the answers about users into User records. The overloads that take only text decode it and
 * pass the tree on together with the raw text; the others look in the service object for its
 * "user" entries and run buildUserObject on them, which fills the plain fields first, then the
 * profile, then the attached documents.
 */
#include "cloud_client/AnswerReading.h"
#include "cloud_client/UserService.h"

namespace cloud::UserResponseBuilder {

using platform::Json;
using namespace answer;

std::shared_ptr<User> buildObjectFromJSONTree(const Json& json) {
  auto user = std::make_shared<User>();
  if (auto v = textOf(json, "userName")) user->setUserName(std::move(*v));
  if (auto v = textOf(json, "email")) user->setEmail(std::move(*v));
  if (auto v = textOf(json, "sessionId")) user->setSessionId(std::move(*v));
  if (auto v = textOf(json, "createdOn")) user->setCreatedOn(std::move(*v));
  if (const Json* locked = json.find("accountLocked")) {
    // The flag is accepted as a JSON boolean or as the exact text "true" or "false". Other values,
    // such as "True" or 1, leave it unset instead of counting as false.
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
  return recordOf<User>(answer, decoded, kServiceObject, [](Json& users) {
    // One record is wanted here, so oneElement reduces the "user" entry before the User is built.
    return buildUserObject(oneElement(member(users, "user")));
  });
}

OrvaneResult buildArrayResponse(const std::string& answer, Json decoded) {
  return recordsOf<User>(answer, decoded, kServiceObject, "user", buildUserObject);
}

std::shared_ptr<User> buildResponse(std::string_view answer) {
  return buildResponse(std::string(answer), decode(answer));
}

OrvaneResult buildArrayResponse(std::string_view answer) {
  return buildArrayResponse(std::string(answer), decode(answer));
}

}  // namespace cloud::UserResponseBuilder
