#include "cloud_client/RestConnector.h"

#include <memory>

#include "AnswerJson.h"
#include "Redact.h"
#include "cloud_client/OrvaneConfig.h"
#include "cloud_client/OrvaneLog.h"
#include "cloud_client/OrvaneService.h"

namespace cloud {

RestConnector::RestConnector(const OrvaneConfig& config, const OrvaneLog& log,
                             platform::HttpClient& http)
    : config_(config), log_(log), http_(http) {}

RestConnector::~RestConnector() {
  // The completions hold this, so none may run once the connector is gone.
  for (auto id : inFlight_) http_.cancel(id);
}

// Registering a resource again replaces both builders. Either may be empty; successRequest then
// gives back the plain answer.
void RestConnector::registerBuilder(std::string resource, Builder one, Builder array) {
  builders_.insert_or_assign(std::move(resource), Builders{std::move(one), std::move(array)});
}

namespace {

// A header name as a message may show it: control bytes as "?".
std::string printableName(std::string_view name) {
  std::string out;
  // The cast matters where char is signed: bytes from 128 up would be negative and count as
  // control bytes. A name of a, line feed, b is shown as a?b.
  for (char c : name) out += static_cast<unsigned char>(c) < 32 ? '?' : c;
  return out;
}

PreparedRequest prepared(HttpMethod method, Endpoint endpoint, const RequestPath& path,
                         const ParamMap& query, std::optional<std::string> body, ParamMap headers) {
  PreparedRequest request;
  request.method = method;
  request.endpoint = endpoint;
  request.path = path;
  request.query = query;
  request.body = std::move(body);
  // A header map handed to these operations may still name the answer's
  // resource and isArray as entries; they become the request's own fields.
  if (auto resource = headers.find("resource"); resource != headers.end()) {
    if (resource->second.isString()) request.resource = resource->second.asString();
    // The entry is dropped even when it is not text, so it does not go out as a header.
    headers.erase(resource);
  }
  // Only the text "true" is taken out; another value stays among the headers, where toHttpRequest
  // drops it on a plain GET.
  if (auto isArray = headers.find("isArray");
      isArray != headers.end() && isArray->second == platform::Json("true")) {
    request.isArray = true;
    headers.erase(isArray);
  }
  request.headers = std::move(headers);
  return request;
}

}  // namespace

void RestConnector::executeGet(const RequestPath& path, const ParamMap& query, ParamMap headers,
                               ResponseCallback callback) {
  dispatch(prepared(HttpMethod::Get, Endpoint::Rest, path, query, std::nullopt, std::move(headers)),
           std::move(callback));
}

void RestConnector::executePost(const RequestPath& path, const ParamMap& query, std::string body,
                                ParamMap headers, ResponseCallback callback) {
  dispatch(
      prepared(HttpMethod::Post, Endpoint::Rest, path, query, std::move(body), std::move(headers)),
      std::move(callback));
}

void RestConnector::executePut(const RequestPath& path, const ParamMap& query, std::string body,
                               ParamMap headers, ResponseCallback callback) {
  dispatch(
      prepared(HttpMethod::Put, Endpoint::Rest, path, query, std::move(body), std::move(headers)),
      std::move(callback));
}

void RestConnector::executeDelete(const RequestPath& path, const ParamMap& query, ParamMap headers,
                                  ResponseCallback callback) {
  dispatch(
      prepared(HttpMethod::Delete, Endpoint::Rest, path, query, std::nullopt, std::move(headers)),
      std::move(callback));
}

void RestConnector::executeCustomCode(const RequestPath& path, const ParamMap& query,
                                      std::string body, ParamMap headers,
                                      ResponseCallback callback) {
  dispatch(prepared(HttpMethod::Post, Endpoint::CustomCode, path, query, std::move(body),
                    std::move(headers)),
           std::move(callback));
}

void RestConnector::send(PreparedRequest request, ResponseCallback callback) {
  dispatch(request, std::move(callback));
}

std::optional<platform::HttpRequest> RestConnector::toHttpRequest(const PreparedRequest& request,
                                                                  std::string* error) const {
  platform::HttpRequest http;
  http.method = methodName(request.method);
  const std::string& base =
      request.endpoint == Endpoint::CustomCode ? config_.getCustomCodeURL() : config_.getBaseURL();
  http.url = base + request.path.encoded() + "?" + Util::buildQueryString(request.query);
  http.caFile = config_.getCAFile();

  ParamMap headers = OrvaneService::populateHeaders(config_, log_, request.headers);
  // A list is also asked for by a header, except on a plain GET (which sends
  // no isArray entry a caller's header map may hold either).
  if (request.method == HttpMethod::Get && request.endpoint == Endpoint::Rest) {
    headers.erase("isArray");
  }
  if (request.isArray &&
      (request.method != HttpMethod::Get || request.endpoint != Endpoint::Rest)) {
    headers.insert_or_assign("isArray", "true");
  }
  http.headers.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    std::string text = Util::paramText(value);
    // A line break would end the header early and let a caller's text forge
    // further headers; a NUL byte would cut it short on the wire.
    const char* fault = nullptr;
    if (name.empty() || name.find_first_of(std::string_view("\r\n: \0", 5)) != std::string::npos) {
      fault = "a character that cannot stand in a header name";
    } else if (text.find_first_of("\r\n") != std::string::npos) {
      fault = "a line break";
    } else if (text.find('\0') != std::string::npos) {
      fault = "a NUL byte";
    }
    if (fault != nullptr) {
      if (error != nullptr) {
        *error = "The header \"" + printableName(name) + "\" holds " + fault + "; nothing was sent";
      }
      return std::nullopt;
    }
    http.headers.emplace_back(name, std::move(text));
  }
  if (request.method == HttpMethod::Post || request.method == HttpMethod::Put ||
      request.endpoint == Endpoint::CustomCode) {
    http.body = request.body.value_or("");
  }
  return http;
}

void RestConnector::dispatch(const PreparedRequest& request, ResponseCallback callback) {
  std::string error;
  auto http = toHttpRequest(request, &error);
  if (!http) {
    // A refused request is reported at once, before dispatch returns, and never enters inFlight_.
    callback.exception(OrvaneExceptionRequest::buildInternalExceptionRequest(std::move(error)));
    return;
  }
  if (log_.isDebug()) {
    const char* label = "Request URI is : ";
    if (request.endpoint == Endpoint::CustomCode || request.method == HttpMethod::Post) {
      label = "uri is : ";
    } else if (request.method == HttpMethod::Put) {
      label = "Requested URL is : ";
    }
    log_.debug(label + redactedUrl(http->url));
  }
  // Copied out of request, which may be gone when the answer comes.
  AnswerKind kind{request.resource, request.isArray, request.endpoint == Endpoint::CustomCode};
  // The completion needs the id, but send returns it only after the completion has been built, so
  // both share this box, which the assignment fills.
  auto id = std::make_shared<platform::HttpClient::RequestId>(0);
  *id = http_.send(std::move(*http),
                   [this, id, kind = std::move(kind),
                    callback = std::move(callback)](const platform::HttpResponse& completion) {
                     // The id leaves the list before the callback runs, so the destructor no
                     // longer tries to cancel a finished request.
                     inFlight_.erase(*id);
                     complete(completion, kind, callback);
                   });
  inFlight_.insert(*id);
}

// Reads resource and isArray from a header map, for a caller that holds no AnswerKind, and passes
// them on to the overload that does the work.
void RestConnector::complete(const platform::HttpResponse& completion, const ParamMap& headers,
                             bool customCode, const ResponseCallback& callback) const {
  AnswerKind kind;
  kind.customCode = customCode;
  if (auto resource = headers.find("resource");
      resource != headers.end() && resource->second.isString()) {
    kind.resource = resource->second.asString();
  }
  auto isArray = headers.find("isArray");
  kind.isArray = isArray != headers.end() && isArray->second == platform::Json("true");
  complete(completion, kind, callback);
}

void RestConnector::complete(const platform::HttpResponse& completion, const AnswerKind& kind,
                             const ResponseCallback& callback) const {
  const bool customCode = kind.customCode;
  if (completion.networkFailure) {
    callback.exception(exceptionRequest(completion, nullptr));
    return;
  }
  auto decoded = parseAnswerJson(completion.body);
  // The content decides, not the status: {"orvane":{}} is a success, while {"orvaneFault":{}} or
  // an error page goes on to the exception below. Custom code is recognised by a name member
  // instead.
  if (decoded && decoded->find(customCode ? "name" : "orvane") != nullptr) {
    if (customCode) {
      if (log_.isDebug()) log_.debug("Success is : " + redactedAnswer(completion.body));
      callback.success(OrvaneResult::ofAnswer(std::move(*decoded)));
    } else {
      callback.success(successRequest(completion.body, std::move(*decoded), kind));
    }
    return;
  }
  // A null pointer says that the body was not JSON; otherwise the decoded value spares a second
  // parse.
  callback.exception(exceptionRequest(completion, decoded ? &*decoded : nullptr));
}

OrvaneResult RestConnector::successRequest(const std::string& answer, platform::Json decoded,
                                           const AnswerKind& kind) const {
  if (log_.isDebug()) log_.debug("Success is : " + redactedAnswer(answer));
  if (!kind.resource.empty()) {
    auto builders = builders_.find(kind.resource);
    if (builders != builders_.end()) {
      const Builder& builder = kind.isArray ? builders->second.array : builders->second.one;
      // The builder gets both the raw text and the decoded JSON, and may take the latter over.
      if (builder) return builder(answer, std::move(decoded));
    }
  }
  return OrvaneResult::ofAnswer(std::move(decoded));
}

OrvaneException RestConnector::exceptionRequest(const platform::HttpResponse& completion,
                                                const platform::Json* decoded) const {
  if (completion.networkFailure) {
    // Returned ahead of the status step below, since there is no answer whose status could be
    // told.
    return OrvaneExceptionRequest::buildInternalExceptionRequest(OrvaneExceptionKind::Network,
                                                                 kNetworkFailureMessage);
  }
  if (log_.isDebug()) log_.debug("Excpetion is : " + redactedAnswer(completion.body));
  OrvaneException error = OrvaneExceptionRequest::buildExceptionRequest(completion.body, decoded);
  // An answer that is no fault (an error page of a proxy, say) gets the status
  // as its details, the one hint there is.
  if (error.getKind() != OrvaneExceptionKind::Fault) {
    // A proxy's HTML page with status 502 thus arrives as NotJsonAnswer with the details "HTTP
    // status 502".
    error.setDetails("HTTP status " + std::to_string(completion.status));
  }
  return error;
}

}  // namespace cloud
