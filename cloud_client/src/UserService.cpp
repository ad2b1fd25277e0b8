/*
 * Describes each user account request as a CloudOperation and hands it to the shared service's
 * execute together with the caller's callback. An operation holds the HTTP method, the path, the
 * arguments to check, and the body or signed values. Nearly all of them also name the user
 * resource, for which registerAnswerBuilders gives the connector its readers, so that registration
 * has to be done before such answers can be read. Small helpers build the rows that several
 * methods share.
 */
#include "cloud_client/UserService.h"

#include "cloud_client/OperationRows.h"
#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/RestConnector.h"

namespace cloud {

namespace {

using platform::Json;
using P = RequestPath;
using rows::str;
using rows::under;

// The operations on a user that send a body put their fields under this one key; logout uses
// "session" instead.
Json userBody(Json::Object fields) {
  return under("user", std::move(fields));
}

// isArray is true for the calls that list users and false for the two counts, which expect a
// single record.
CloudOperation listing(const char* path, bool isArray) {
  return rows::listing(path, UserResponseBuilder::kResource, isArray);
}

// max and offset are both double, so swapping them would still compile; the public methods and
// this helper all keep max first.
CloudOperation paging(const char* path, double max, double offset) {
  return rows::paging(path, max, offset, UserResponseBuilder::kResource);
}

}  // namespace

UserService::UserService(OrvaneAPI& api) : QuerySettings(api) {}

void UserService::registerAnswerBuilders(RestConnector& connector) {
  // The reader for one record comes first, the reader for lists second. buildResponse gives a
  // shared User that ofRecord has to wrap, while buildArrayResponse already gives an OrvaneResult.
  connector.registerBuilder(
      UserResponseBuilder::kResource,
      [](const std::string& answer, Json decoded) {
        return OrvaneResult::ofRecord(
            UserResponseBuilder::buildResponse(answer, std::move(decoded)));
      },
      [](const std::string& answer, Json decoded) {
        return UserResponseBuilder::buildArrayResponse(answer, std::move(decoded));
      });
}

// Builds the request without sending it, which is left to createUser. The Text arguments go into
// checks unconverted, so a missing value can still be told from an empty one there, while str
// prepares the values for the body. The address is also set in the email field, as in the other
// operations that take one.
CloudOperation UserService::createUserOperation(const Text& userName, const Text& password,
                                                const Text& email) {
  // C++ requires designated initializers to follow the order in which the fields are declared, so
  // a field added to one of these rows must go in at its declared place.
  return {.method = HttpMethod::Post,
          .path = {P::fixed("user")},
          .checks = {{"UserName", userName}, {"Password", password}, {"EmailId", email}},
          .email = email,
          .body = userBody(
              {{"userName", str(userName)}, {"password", str(password)}, {"email", str(email)}}),
          .resource = UserResponseBuilder::kResource};
}

void UserService::createUser(const Text& userName, const Text& password, const Text& email,
                             const ResponseCallback& callback) {
  shared().execute(createUserOperation(userName, password, email), callback);
}

void UserService::authenticate(const Text& userName, const Text& password,
                               const ResponseCallback& callback) {
  shared().execute({.method = HttpMethod::Post,
                    .path = {P::fixed("user/authenticateAndCreateSession")},
                    .checks = {{"UserName", userName}, {"Password", password}},
                    .body = userBody({{"userName", str(userName)}, {"password", str(password)}}),
                    .resource = UserResponseBuilder::kResource},
                   callback);
}

// This request has no body. The user name goes into the path and again into signedValues, and
// deleteUser does the same; both entries must come from the same argument.
void UserService::getUser(const Text& userName, const ResponseCallback& callback) {
  shared().execute({.method = HttpMethod::Get,
                    .path = {P::fixed("user"), P::value(str(userName))},
                    .checks = {{"UserName", userName}},
                    .signedValues = {{"userName", str(userName)}},
                    .resource = UserResponseBuilder::kResource},
                   callback);
}

// The signed value is called "emailId" here, although the bodies of createUser and updateEmail
// call the address "email".
void UserService::getUserByEmailId(const Text& emailId, const ResponseCallback& callback) {
  shared().execute({.method = HttpMethod::Get,
                    .path = {P::fixed("user/email"), P::value(str(emailId))},
                    .checks = {{"EmailId", emailId}},
                    .email = emailId,
                    .signedValues = {{"emailId", str(emailId)}},
                    .resource = UserResponseBuilder::kResource},
                   callback);
}

void UserService::updateEmail(const Text& userName, const Text& emailAddress,
                              const ResponseCallback& callback) {
  shared().execute({.method = HttpMethod::Put,
                    .path = {P::fixed("user")},
                    .checks = {{"UserName", userName}, {"EmailId", emailAddress}},
                    .email = emailAddress,
                    .body = userBody({{"userName", str(userName)}, {"email", str(emailAddress)}}),
                    .resource = UserResponseBuilder::kResource},
                   callback);
}

void UserService::deleteUser(const Text& userName, const ResponseCallback& callback) {
  shared().execute({.method = HttpMethod::Delete,
                    .path = {P::fixed("user"), P::value(str(userName))},
                    .checks = {{"UserName", userName}},
                    .signedValues = {{"userName", str(userName)}},
                    .resource = UserResponseBuilder::kResource},
                   callback);
}

void UserService::changeUserPassword(const Text& userName, const Text& oldPassword,
                                     const Text& newPassword, const ResponseCallback& callback) {
  // Each value appears twice, in checks under a label and in the body under its JSON name, so a
  // new argument has to be added in both places.
  shared().execute({.method = HttpMethod::Put,
                    .path = {P::fixed("user/changeUserPassword")},
                    .checks = {{"UserName", userName},
                               {"OldPassword", oldPassword},
                               {"NewPassword", newPassword}},
                    .body = userBody({{"userName", str(userName)},
                                      {"oldPassword", str(oldPassword)},
                                      {"newPassword", str(newPassword)}}),
                    .resource = UserResponseBuilder::kResource},
                   callback);
}

namespace {

// resetUserPassword, lockUser and unlockUser: PUT with the user name as the body.
CloudOperation byNameInBody(const char* path, const Text& userName) {
  // The three calls differ only in their path, so a change to this row reaches all of them.
  return {.method = HttpMethod::Put,
          .path = {P::fixed(path)},
          .checks = {{"UserName", userName}},
          .body = userBody({{"userName", str(userName)}}),
          .resource = UserResponseBuilder::kResource};
}

}  // namespace

void UserService::resetUserPassword(const Text& userName, const ResponseCallback& callback) {
  // The body names only the user; the caller supplies no new password.
  shared().execute(byNameInBody("user/resetAppUserPassword", userName), callback);
}

void UserService::lockUser(const Text& userName, const ResponseCallback& callback) {
  shared().execute(byNameInBody("user/lock", userName), callback);
}

void UserService::unlockUser(const Text& userName, const ResponseCallback& callback) {
  shared().execute(byNameInBody("user/unlock", userName), callback);
}

void UserService::getAllUsers(const ResponseCallback& callback) {
  shared().execute(listing("user", true), callback);
}

void UserService::getAllUsersCount(const ResponseCallback& callback) {
  shared().execute(listing("user/count/all", false), callback);
}

void UserService::getAllUsersByPaging(double max, double offset, const ResponseCallback& callback) {
  shared().execute(paging("user/paging", max, offset), callback);
}

void UserService::getLockedUsers(const ResponseCallback& callback) {
  shared().execute(listing("user/locked", true), callback);
}

void UserService::getLockedUsersCount(const ResponseCallback& callback) {
  shared().execute(listing("user/count/locked", false), callback);
}

void UserService::getLockedUsersWithPaging(double max, double offset,
                                           const ResponseCallback& callback) {
  // The path is the same as in getLockedUsers, and only the paging row brings in max and offset.
  // The paged list of all users has a path of its own instead.
  shared().execute(paging("user/locked", max, offset), callback);
}

void UserService::logout(const Text& sessionId, const ResponseCallback& callback) {
  // The session id travels under "session", not "user", and this is the one operation here that
  // sets no resource, so it does not ask for the user readers.
  shared().execute({.method = HttpMethod::Put,
                    .path = {P::fixed("session")},
                    .checks = {{"SessionId", sessionId}},
                    .body = under("session", {{"id", str(sessionId)}})},
                   callback);
}

void UserService::createOrUpdateProfile(const User* user, const ResponseCallback& callback) {
  // With a null user the fields stay empty and the pointer is not followed; the checks entry below
  // then carries an absent Text to show that the argument was missing.
  Json::Object fields;
  if (user != nullptr) {
    if (user->getUserName()) fields.emplace("userName", *user->getUserName());
    // profileData is present for every non-null user. A user named "ann" without a profile gives
    // the user name and an empty object.
    fields.emplace("profileData",
                   user->getProfile() ? user->getProfile()->toJson() : Json::object());
  }
  // The text "user" in checks merely marks that the pointer is set; it is not the user's name and
  // does not go into the body.
  shared().execute({.method = HttpMethod::Put,
                    .path = {P::fixed("user/profile")},
                    .checks = {{"User", user != nullptr ? Text("user") : Text(), true}},
                    .body = userBody(std::move(fields)),
                    .resource = UserResponseBuilder::kResource},
                   callback);
}

}  // namespace cloud
