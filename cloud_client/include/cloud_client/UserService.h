// The user accounts of the application on the cloud service, and the reader
// that turns the service's answers into User records.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cloud_client/CloudRequest.h"
#include "cloud_client/ResponseCallback.h"
#include "cloud_client/ServiceSettings.h"
#include "cloud_client/User.h"
#include "cloud_client/Util.h"
#include "platform/core/json.h"

namespace cloud {

class RestConnector;

class UserService : public QuerySettings {
 public:
  explicit UserService(OrvaneAPI& api);
  // Lets the connector read user answers (OrvaneAPI does so from the start).
  static void registerAnswerBuilders(RestConnector& connector);

  using ServiceSettings::addJSONObject;
  using ServiceSettings::setQuery;

  void createUser(const Text& userName, const Text& password, const Text& email,
                  const ResponseCallback& callback);
  // The row createUser hands to the recipe (for building a request without sending it).
  static CloudOperation createUserOperation(const Text& userName, const Text& password,
                                            const Text& email);
  // The User record of a success carries the session the service opened; it is
  // not kept here: give it to setSessionId to have later requests signed with it.
  void authenticate(const Text& userName, const Text& password, const ResponseCallback& callback);
  void getUser(const Text& userName, const ResponseCallback& callback);
  void getUserByEmailId(const Text& emailId, const ResponseCallback& callback);
  void updateEmail(const Text& userName, const Text& emailAddress,
                   const ResponseCallback& callback);
  void deleteUser(const Text& userName, const ResponseCallback& callback);
  void changeUserPassword(const Text& userName, const Text& oldPassword, const Text& newPassword,
                          const ResponseCallback& callback);
  void resetUserPassword(const Text& userName, const ResponseCallback& callback);
  void lockUser(const Text& userName, const ResponseCallback& callback);
  void unlockUser(const Text& userName, const ResponseCallback& callback);
  void getAllUsers(const ResponseCallback& callback);
  void getAllUsersCount(const ResponseCallback& callback);
  void getAllUsersByPaging(double max, double offset, const ResponseCallback& callback);
  void getLockedUsers(const ResponseCallback& callback);
  void getLockedUsersCount(const ResponseCallback& callback);
  void getLockedUsersWithPaging(double max, double offset, const ResponseCallback& callback);
  // The decoded answer reaches onSuccess (no resource is set).
  void logout(const Text& sessionId, const ResponseCallback& callback);
  // Sends the user's name and its profile (members of an absent profile, or
  // absent members, are left out).
  void createOrUpdateProfile(const User* user, const ResponseCallback& callback);
};

namespace UserResponseBuilder {

inline constexpr const char* kResource = "user";
inline constexpr const char* kServiceObject = "users";

// One User record (a count answer gives a record with totalRecords only).
std::shared_ptr<User> buildResponse(std::string_view answer);
// A list of User records when the answer holds a non-empty array of users,
// otherwise one record.
OrvaneResult buildArrayResponse(std::string_view answer);

// The same, on an answer already decoded (which they take apart).
std::shared_ptr<User> buildResponse(const std::string& answer, platform::Json decoded);
OrvaneResult buildArrayResponse(const std::string& answer, platform::Json decoded);

std::shared_ptr<User> buildUserObject(platform::Json json);
std::shared_ptr<User> buildObjectFromJSONTree(const platform::Json& json);
Profile buildProfileObjectFromJSONTree(const platform::Json& json);

}  // namespace UserResponseBuilder

}  // namespace cloud
