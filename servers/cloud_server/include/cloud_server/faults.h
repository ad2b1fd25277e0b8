// The faults of the local cloud service: each answered with the HTTP status
// and, in the body, {"orvaneFault":{"appErrorCode":..,"details":..,
// "httpErrorCode":..,"message":..}}. The application codes are ours; the README
// of this folder lists them for the client's tests.
#pragma once

#include <string>
#include <variant>

#include "cloud_server/http_message.h"

namespace cloud_server {

struct Fault {
  int httpStatus = 500;
  int appErrorCode = 1900;
  std::string message;
  std::string details;
};

HttpResponse faultResponse(const Fault& fault);

// A value, or the fault to answer instead: what each check of a request gives.
template <typename T>
using Checked = std::variant<T, Fault>;
// The fault a Checked holds; null when it holds its value.
template <typename T>
const Fault* faultOf(const Checked<T>& checked) {
  return std::get_if<Fault>(&checked);
}

namespace faults {

// Accounts (1100..1399).
Fault userNameTaken();     // 409, 1101
Fault emailTaken();        // 409, 1102
Fault wrongCredentials();  // 401, 1201
Fault accountLocked();     // 403, 1202
Fault userNotFound();      // 404, 1301
Fault sessionNotFound();   // 404, 1302

// Request checks (1400..1499).
Fault badSignature();                           // 401, 1401
Fault staleTimestamp();                         // 401, 1402
Fault unknownApiKey();                          // 401, 1403
Fault missingSigning(const std::string& what);  // 400, 1404: a signing header absent or malformed

// Input (1500..1599).
Fault malformedJson(const std::string& details);                       // 400, 1501
Fault bodyTooLarge();                                                  // 413, 1502
Fault missingField(const std::string& field);                          // 400, 1503
Fault invalidValue(const std::string& field, const std::string& why);  // 400, 1504
Fault unknownOperation();                                              // 404, 1505
Fault malformedRequest(int httpStatus, const std::string& details);    // 4xx/5xx, 1506

// Service (1600..).
Fault busy();                                 // 503, 1601: too many password hashes waiting
Fault loginThrottled(int retryAfterSeconds);  // 429, 1602: too many login attempts of one account
Fault unknownCustomCode();                    // 404, 1701

// Documents (2000..2099).
Fault invalidQuery(const std::string& why);  // 400, 2001: a query that cannot be compiled
Fault invalidKey(const std::string& field);  // 400, 2002: a key that is not a member name
Fault notADocument(const std::string& why);  // 400, 2003: a document that is not a JSON object
Fault documentNotFound();                    // 404, 2004
Fault documentAccessDenied();                // 403, 2005: the document's rules refuse
Fault invalidAccessRules(const std::string& why);    // 400, 2006: dataACL or acls malformed
Fault invalidGeoTag(const std::string& why);         // 400, 2007
Fault invalidStorageName(const std::string& field);  // 400, 2008: a database or collection name
Fault tooManyDocuments(const std::string& why);  // 400, 2009: beyond what one request may change
Fault internalError();                           // 500, 1900

// Games and scores (2100..2199).
Fault gameExists();            // 409, 2101: a game of that name exists
Fault gameNotFound();          // 404, 2102
Fault scoreNotFound();         // 404, 2103: no such score, or the user has none in the game
Fault facebookTokenUnknown();  // 401, 2104: no Facebook account holds the access token
Fault sessionRequired();       // 401, 2105: the operation is about the session's user

// Rewards (2200..2299).
Fault rewardExists();     // 409, 2201
Fault rewardNotFound();   // 404, 2202
Fault notEnoughPoints();  // 409, 2203: a redeem of more points than the user holds
Fault noRewardPoints();   // 404, 2204: the user holds no points of the reward in the game

// Push (2300..2399).
Fault channelExists();        // 409, 2301
Fault channelNotFound();      // 404, 2302
Fault notSubscribed();        // 404, 2303
Fault deviceTokenNotFound();  // 404, 2304: no such token of that user

// Acting for users (2400..2499): changes of a named user's account, points,
// scores, devices, subscriptions and pushes to them.
Fault userSessionRequired();  // 401, 2401: no session of an open account, no admin key
Fault anotherUsersData();     // 403, 2402: the session's user is not the user named
// 403, 2403: an operator's act (reaches every user, or locks an account): the admin key's
Fault adminKeyRequired();

}  // namespace faults
}  // namespace cloud_server
