/*
 * Builds the OrvaneException values that callbacks receive, either from a message of the client
 * itself or from the text of a failed answer. An answer is sorted in a fixed order: blank, not
 * JSON, without a fault object, fault. Only the last kind takes its message and codes from the
 * answer. RestConnector hands in JSON it has already decoded; the overload with the text alone
 * decodes it first.
 */
#include "cloud_client/OrvaneException.h"

#include "AnswerJson.h"
#include "platform/core/number_text.h"

namespace cloud {

std::string_view toText(OrvaneExceptionKind kind) {
  switch (kind) {
    case OrvaneExceptionKind::Client:
      return "client";
    case OrvaneExceptionKind::Network:
      return "network";
    case OrvaneExceptionKind::EmptyAnswer:
      return "empty answer";
    case OrvaneExceptionKind::NotJsonAnswer:
      return "answer not JSON";
    case OrvaneExceptionKind::NoFault:
      return "answer without a fault";
    case OrvaneExceptionKind::Fault:
      return "fault";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind is missed.
  return "client";
}

}  // namespace cloud

namespace cloud::OrvaneExceptionRequest {

namespace {

// A fault member as text: a text as it is, a number in the number text form,
// anything else (or nothing) "null".
std::string faultField(const platform::Json& fault, std::string_view name) {
  const platform::Json* member = fault.find(name);
  if (member == nullptr) return "null";
  if (member->isString()) return member->asString();
  if (member->isNumber()) return platform::numberText(member->asNumber());
  if (member->isBool()) return member->asBool() ? "true" : "false";
  return "null";
}

}  // namespace

OrvaneException buildInternalExceptionRequest(std::string message) {
  return buildInternalExceptionRequest(OrvaneExceptionKind::Client, std::move(message));
}

OrvaneException buildInternalExceptionRequest(OrvaneExceptionKind kind, std::string message) {
  OrvaneException e;
  e.setKind(kind);
  e.setMessage(std::move(message));
  return e;
}

OrvaneException buildExceptionRequest(std::string_view answer) {
  auto decoded = parseAnswerJson(answer);
  return buildExceptionRequest(answer, decoded ? &*decoded : nullptr);
}

// decoded must come from the same answer, or be null when that did not parse. The blank test comes
// first, because blank text is no JSON either and would otherwise be reported as NotJsonAnswer.
OrvaneException buildExceptionRequest(std::string_view answer, const platform::Json* decoded) {
  bool blank = true;
  for (char c : answer) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') blank = false;
  }
  if (blank) return buildInternalExceptionRequest(OrvaneExceptionKind::EmptyAnswer, kEmptyAnswer);
  if (decoded == nullptr) {
    return buildInternalExceptionRequest(OrvaneExceptionKind::NotJsonAnswer, kNotJsonAnswer);
  }
  const platform::Json* fault = decoded->find("orvaneFault");
  if (fault == nullptr || !fault->isObject()) {
    return buildInternalExceptionRequest(OrvaneExceptionKind::NoFault, kNoEnvelope);
  }
  // {"orvaneFault":{"message":"m","appErrorCode":1500}} gives the message m, the code as number
  // text, and "null" for the two members that are absent.
  OrvaneException e;
  e.setKind(OrvaneExceptionKind::Fault);
  const platform::Json* message = fault->find("message");
  e.setMessage(message != nullptr && message->isString() ? message->asString()
                                                         : faultField(*fault, "message"));
  e.setAppErrorCode(faultField(*fault, "appErrorCode"));
  e.setHttpErrorCode(faultField(*fault, "httpErrorCode"));
  e.setDetails(faultField(*fault, "details"));
  return e;
}

}  // namespace cloud::OrvaneExceptionRequest
