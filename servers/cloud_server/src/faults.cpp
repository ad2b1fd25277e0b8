/*
 * Defines the errors that the service reports and renders them as JSON answers. Handlers pass a
 * Fault around as a plain value, made by one of the functions in the faults namespace, and
 * faultResponse turns it into a response at the end. Each fault has its own application code,
 * while HTTP statuses are shared by many, so a client that must tell errors apart needs the
 * application code.
 */
#include "cloud_server/faults.h"

#include "platform/core/json.h"
#include "platform/core/utf8.h"

namespace cloud_server {

HttpResponse faultResponse(const Fault& fault) {
  platform::Json body;
  // A reference into body: what is set through it lands under this one outer member.
  platform::Json& inner = body["orvaneFault"];
  inner["appErrorCode"] = fault.appErrorCode;
  inner["httpErrorCode"] = fault.httpStatus;
  // Details may quote request bytes (a JSON reader's error does); bytes that
  // are not UTF-8 would make the whole fault unreadable to a client.
  inner["message"] = platform::validUtf8(fault.message);
  inner["details"] = platform::validUtf8(fault.details);
  // The status goes out twice, as the status of the response and inside the body, and the
  // application code is likewise kept beside the body for the server's own use.
  return HttpResponse{.status = fault.httpStatus,
                      .body = platform::writeJson(body),
                      .appErrorCode = fault.appErrorCode};
}

namespace faults {

// The four values are HTTP status, application code, message and details; where one field is at
// fault, the details name it.
Fault userNameTaken() {
  return {409, 1101, "The user name is already taken.", "userName"};
}
Fault emailTaken() {
  return {409, 1102, "The email address is already taken.", "email"};
}
// The message names both possible causes and the details stay empty, so the answer does not tell
// which of the two was wrong.
Fault wrongCredentials() {
  return {401, 1201, "The user name or the password is wrong.", ""};
}
Fault accountLocked() {
  return {403, 1202, "The account is locked.", ""};
}
Fault userNotFound() {
  return {404, 1301, "The user does not exist.", ""};
}
Fault sessionNotFound() {
  return {404, 1302, "The session does not exist.", ""};
}

Fault badSignature() {
  return {401, 1401, "The request signature does not match.", ""};
}
// The 5 minutes are plain text here; if the permitted difference changes, this message has to
// follow.
Fault staleTimestamp() {
  return {401, 1402, "The request time stamp is not within 5 minutes of the server's time.", ""};
}
Fault unknownApiKey() {
  return {401, 1403, "The API key is not known.", ""};
}
Fault missingSigning(const std::string& what) {
  return {400, 1404, "A signing header is missing or malformed.", what};
}

Fault malformedJson(const std::string& details) {
  return {400, 1501, "The request body is not valid JSON.", details};
}
Fault bodyTooLarge() {
  return {413, 1502, "The request body is too large.", ""};
}
Fault missingField(const std::string& field) {
  return {400, 1503, "A required field is missing.", field};
}
// The field comes first in the details: "max" with "too large" reads "max: too large".
Fault invalidValue(const std::string& field, const std::string& why) {
  return {400, 1504, "A field has an invalid value.", field + ": " + why};
}
Fault unknownOperation() {
  return {404, 1505, "No such operation.", ""};
}
// The one fault whose HTTP status the caller picks; the application code is 1506 whatever the
// status.
Fault malformedRequest(int httpStatus, const std::string& details) {
  return {httpStatus, 1506, "The HTTP request is malformed.", details};
}

Fault busy() {
  return {503, 1601, "The service is busy; try again later.", ""};
}
// The waiting time is given in the details as text: 30 becomes "retry after 30 s".
Fault loginThrottled(int retryAfterSeconds) {
  return {429, 1602, "Too many login attempts for this account; try again later.",
          "retry after " + std::to_string(retryAfterSeconds) + " s"};
}
Fault unknownCustomCode() {
  return {404, 1701, "No custom code of that name.", ""};
}
Fault invalidQuery(const std::string& why) {
  return {400, 2001, "The query is not valid.", why};
}
Fault invalidKey(const std::string& field) {
  return {400, 2002, "A key is not a member name.", field};
}
Fault notADocument(const std::string& why) {
  return {400, 2003, "The document is not a JSON object.", why};
}
Fault documentNotFound() {
  return {404, 2004, "The document does not exist.", ""};
}
Fault documentAccessDenied() {
  return {403, 2005, "The document's access rules do not allow this.", ""};
}
Fault invalidAccessRules(const std::string& why) {
  return {400, 2006, "The access rules are not valid.", why};
}
Fault invalidGeoTag(const std::string& why) {
  return {400, 2007, "The geo tag is not valid.", why};
}
Fault invalidStorageName(const std::string& field) {
  return {400, 2008, "A database or collection name is not valid.", field};
}
Fault tooManyDocuments(const std::string& why) {
  return {400, 2009, "Too many documents for one request.", why};
}
// Carries no cause, so a client learns just that the service failed.
Fault internalError() {
  return {500, 1900, "The service failed.", ""};
}

Fault gameExists() {
  return {409, 2101, "A game of that name exists.", "name"};
}
Fault gameNotFound() {
  return {404, 2102, "The game does not exist.", ""};
}
// Also the answer when a user has no score to show in a game, and when a score id is not a usable
// number.
Fault scoreNotFound() {
  return {404, 2103, "No such score.", ""};
}
Fault facebookTokenUnknown() {
  return {401, 2104, "The Facebook access token is not known.", ""};
}
// Asks for a session and offers no alternative, whereas userSessionRequired below accepts the
// admin key as well.
Fault sessionRequired() {
  return {401, 2105, "The operation needs the session of a user.", "sessionId"};
}

Fault rewardExists() {
  return {409, 2201, "A reward of that name exists.", "name"};
}
Fault rewardNotFound() {
  return {404, 2202, "The reward does not exist.", ""};
}
// A conflict with what is stored, hence 409 and not 400: the same request can succeed once the
// user holds more points.
Fault notEnoughPoints() {
  return {409, 2203, "The user does not hold that many points.", "points"};
}
Fault noRewardPoints() {
  return {404, 2204, "The user holds no points of the reward in the game.", ""};
}

Fault channelExists() {
  return {409, 2301, "A channel of that name exists.", "name"};
}
Fault channelNotFound() {
  return {404, 2302, "The channel does not exist.", ""};
}
Fault notSubscribed() {
  return {404, 2303, "The subscription does not exist.", ""};
}
Fault deviceTokenNotFound() {
  return {404, 2304, "The user has no such device token.", "deviceToken"};
}

Fault userSessionRequired() {
  return {401, 2401, "The operation needs the session of the user it names, or the admin key.",
          "sessionId"};
}
// 403 and not 401: there is a session, but it belongs to a different user than the one named.
Fault anotherUsersData() {
  return {403, 2402, "The session's user may not act for another user.", "userName"};
}
Fault adminKeyRequired() {
  return {403, 2403,
          "The operation is an operator's (it reaches every user, or locks an account): it needs "
          "the admin key.",
          "adminKey"};
}

}  // namespace faults
}  // namespace cloud_server
