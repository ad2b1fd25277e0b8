/*
 * Converts a user profile to JSON and back. One table ties each JSON member name to the getter and
 * setter of its field, and both directions walk that table, so a new row extends reading and
 * writing together.
 */
#include "cloud_client/User.h"

namespace cloud {

namespace {

// The JSON member names of the profile, with the record's accessors.
struct ProfileMember {
  const char* name;
  const std::optional<std::string>& (Profile::*get)() const;
  void (Profile::*set)(std::string);
};

constexpr ProfileMember kProfileMembers[] = {
    {"firstName", &Profile::getFirstName, &Profile::setFirstName},
    {"lastName", &Profile::getLastName, &Profile::setLastName},
    {"sex", &Profile::getSex, &Profile::setSex},
    {"mobile", &Profile::getMobile, &Profile::setMobile},
    {"line1", &Profile::getLine1, &Profile::setLine1},
    {"line2", &Profile::getLine2, &Profile::setLine2},
    {"city", &Profile::getCity, &Profile::setCity},
    {"state", &Profile::getState, &Profile::setState},
    {"country", &Profile::getCountry, &Profile::setCountry},
    {"pincode", &Profile::getPincode, &Profile::setPincode},
    {"homeLandLine", &Profile::getHomeLandLine, &Profile::setHomeLandLine},
    {"officeLandLine", &Profile::getOfficeLandLine, &Profile::setOfficeLandLine},
    {"dateOfBirth", &Profile::getDateOfBirth, &Profile::setDateOfBirth},
};

}  // namespace

platform::Json Profile::toJson() const {
  platform::Json::Object out;
  for (const auto& m : kProfileMembers) {
    // An unset field is left out, while one set to an empty string is still written. A profile
    // with just a city gives an object whose one member is "city".
    if (const auto& value = (this->*m.get)()) out.emplace(m.name, *value);
  }
  return platform::Json(std::move(out));
}

Profile Profile::fromJson(const platform::Json& json) {
  Profile profile;
  for (const auto& m : kProfileMembers) {
    // A member for which getString yields nothing leaves its field unset.
    if (auto value = json.getString(m.name)) (profile.*m.set)(std::move(*value));
  }
  return profile;
}

}  // namespace cloud
