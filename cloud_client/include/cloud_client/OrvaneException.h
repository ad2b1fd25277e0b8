// The error record every cloud operation hands to onException, and the two
// ways it is made: from a message of the client, or from a fault answer.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/json.h"

namespace cloud {

// Where an exception came from, for a caller that acts on the cause; the
// message is for people.
enum class OrvaneExceptionKind {
  Client,         // the client refused the call itself (a missing or bad argument)
  Network,        // no answer came
  EmptyAnswer,    // the answer was blank
  NotJsonAnswer,  // the answer was not JSON
  NoFault,        // a JSON answer with neither a result nor a fault object
  Fault,          // the service's fault object
};
std::string_view toText(OrvaneExceptionKind kind);  // "client", "network", ...

// Every field is a text: numbers of a fault answer are written in the number
// text form; a field that the client itself has no value for is "null".
class OrvaneException {
 public:
  const std::string& getMessage() const { return message_; }
  void setMessage(std::string value) { message_ = std::move(value); }
  const std::string& getAppErrorCode() const { return appErrorCode_; }
  void setAppErrorCode(std::string value) { appErrorCode_ = std::move(value); }
  const std::string& getHttpErrorCode() const { return httpErrorCode_; }
  void setHttpErrorCode(std::string value) { httpErrorCode_ = std::move(value); }
  const std::string& getDetails() const { return details_; }
  void setDetails(std::string value) { details_ = std::move(value); }
  OrvaneExceptionKind getKind() const { return kind_; }
  void setKind(OrvaneExceptionKind kind) { kind_ = kind; }

 private:
  OrvaneExceptionKind kind_ = OrvaneExceptionKind::Client;
  std::string message_;
  std::string appErrorCode_ = "null";
  std::string httpErrorCode_ = "null";
  std::string details_ = "null";
};

namespace OrvaneExceptionRequest {

// A client-side failure: the message, and "null" in the three other fields.
OrvaneException buildInternalExceptionRequest(std::string message);
OrvaneException buildInternalExceptionRequest(OrvaneExceptionKind kind, std::string message);
// Reads the orvaneFault object of an error answer. An answer that is empty,
// is not JSON or holds no fault object still gives an exception, with a
// message and a kind that say which of these it was.
OrvaneException buildExceptionRequest(std::string_view answer);
OrvaneException buildExceptionRequest(std::string_view answer, const platform::Json* decoded);

// The messages for answers that are neither a success nor a fault.
inline constexpr const char* kEmptyAnswer = "The cloud service sent an empty answer";
inline constexpr const char* kNotJsonAnswer = "The cloud service's answer is not JSON";
inline constexpr const char* kNoEnvelope =
    "The cloud service's answer holds neither a result nor a fault";

}  // namespace OrvaneExceptionRequest

}  // namespace cloud
