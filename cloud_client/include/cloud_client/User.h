// The records of the user service: User, its Profile, and UserGender.
#pragma once

#include <optional>
#include <string>

#include "cloud_client/JSONDocument.h"
#include "cloud_client/ResponseCallback.h"

namespace cloud {

namespace UserGender {
// Plain texts, not an enum: Profile::setSex takes any string and does not check it against these
// two.
inline constexpr const char* MALE = "Male";
inline constexpr const char* FEMALE = "Female";
}  // namespace UserGender

// Absent and empty are different states here: setCity("") makes the city present with an empty
// text, so toJson counts it among the members present. No setter makes a member absent again;
// start from a new Profile for that.
class Profile {
 public:
// CLOUD_PROFILE_FIELD(Line1, line1_) expands to getLine1 and setLine1 on the field line1_, which
// may be declared further down because member bodies see the whole class.
#define CLOUD_PROFILE_FIELD(Name, member)               \
  const std::optional<std::string>& get##Name() const { \
    return member;                                      \
  }                                                     \
  void set##Name(std::string value) {                   \
    member = std::move(value);                          \
  }
  CLOUD_PROFILE_FIELD(FirstName, firstName_)
  CLOUD_PROFILE_FIELD(LastName, lastName_)
  CLOUD_PROFILE_FIELD(Sex, sex_)
  CLOUD_PROFILE_FIELD(Mobile, mobile_)
  CLOUD_PROFILE_FIELD(Line1, line1_)
  CLOUD_PROFILE_FIELD(Line2, line2_)
  CLOUD_PROFILE_FIELD(City, city_)
  CLOUD_PROFILE_FIELD(State, state_)
  CLOUD_PROFILE_FIELD(Country, country_)
  CLOUD_PROFILE_FIELD(Pincode, pincode_)
  CLOUD_PROFILE_FIELD(HomeLandLine, homeLandLine_)
  CLOUD_PROFILE_FIELD(OfficeLandLine, officeLandLine_)
  CLOUD_PROFILE_FIELD(DateOfBirth, dateOfBirth_)
#undef CLOUD_PROFILE_FIELD

  // The members present, under their JSON names (firstName, lastName, ...).
  platform::Json toJson() const;
  // Copies each of the thirteen members that json holds as a text.
  static Profile fromJson(const platform::Json& json);

 private:
  std::optional<std::string> firstName_, lastName_, sex_, mobile_, line1_, line2_, city_, state_,
      country_, pincode_, homeLandLine_, officeLandLine_, dateOfBirth_;
};

// Deriving from OrvaneRecord lets a User travel in an OrvaneResult and come back through
// record<User>() or list<User>(). The fields are optional because an answer need not fill them: a
// count answer sets totalRecords only, leaving even the user name absent.
class User : public OrvaneRecord {
 public:
  const std::optional<std::string>& getUserName() const { return userName_; }
  void setUserName(std::string value) { userName_ = std::move(value); }
  const std::optional<std::string>& getEmail() const { return email_; }
  void setEmail(std::string value) { email_ = std::move(value); }
  const std::optional<std::string>& getSessionId() const { return sessionId_; }
  // Changes this record only; requests are signed with the session given to
  // UserService::setSessionId.
  void setSessionId(std::string value) { sessionId_ = std::move(value); }
  const std::optional<std::string>& getCreatedOn() const { return createdOn_; }
  void setCreatedOn(std::string value) { createdOn_ = std::move(value); }
  // Has three states, so test the value and not just its presence: an optional holding false still
  // converts to true in a condition.
  const std::optional<bool>& getAccountLocked() const { return accountLocked_; }
  void setAccountLocked(bool value) { accountLocked_ = value; }
  const std::optional<Profile>& getProfile() const { return profile_; }
  // Replaces the whole profile without merging. To change one member, copy what getProfile
  // returns, edit the copy and set it back.
  void setProfile(Profile value) { profile_ = std::move(value); }
  const JSONDocumentList& getJsonDocList() const { return jsonDocList_; }
  void setJsonDocList(JSONDocumentList value) { jsonDocList_ = std::move(value); }

 private:
  std::optional<std::string> userName_;
  std::optional<std::string> email_;
  std::optional<std::string> sessionId_;
  std::optional<std::string> createdOn_;
  std::optional<bool> accountLocked_;
  std::optional<Profile> profile_;
  // Not optional, unlike the fields above: a user without documents and one whose documents were
  // never set both read as an empty list.
  JSONDocumentList jsonDocList_;
};

}  // namespace cloud
