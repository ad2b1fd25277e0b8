// Sends what the recipe builds through the platform's asynchronous HTTP and
// delivers the outcome to the callback object: a network failure, an error
// answer or a success, told apart by the body alone (the HTTP status is not
// read). Success answers are read by the response builder registered for the
// request's resource name; a request with no registered resource hands
// onSuccess the decoded answer. Completions run from OrvaneAPI::poll().
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

#include "cloud_client/CloudRequest.h"
#include "cloud_client/ResponseCallback.h"
#include "cloud_client/Util.h"
#include "platform/core/http.h"
#include "platform/core/json.h"

namespace cloud {

class OrvaneConfig;
class OrvaneLog;

inline constexpr const char* kNetworkFailureMessage = "Please check your network connection";

class RestConnector {
 public:
  // Reads one success answer; decoded is the answer already decoded, which the
  // builder may take apart.
  using Builder = std::function<OrvaneResult(const std::string& answer, platform::Json decoded)>;

  RestConnector(const OrvaneConfig& config, const OrvaneLog& log, platform::HttpClient& http);
  ~RestConnector();  // drops the requests still in flight, calling no callback
  RestConnector(const RestConnector&) = delete;
  RestConnector& operator=(const RestConnector&) = delete;

  // How a success answer is read: by the builders of resource (one, or array
  // when isArray), or decoded as it came when none is registered. customCode:
  // an answer is a success when it has a member "name".
  struct AnswerKind {
    std::string resource;
    bool isArray = false;
    bool customCode = false;
  };

  // The builders for answers of resource (one: without isArray; array: with
  // isArray). The user service's are registered from the start.
  void registerBuilder(std::string resource, Builder one, Builder array);

  // Each sends one request made of its arguments; a "resource" entry and an
  // isArray entry of "true" in headers say how the answer is read and are not
  // sent as such (isArray is, as a list's header, except by executeGet).
  void executeGet(const RequestPath& path, const ParamMap& query, ParamMap headers,
                  ResponseCallback callback);
  void executePost(const RequestPath& path, const ParamMap& query, std::string body,
                   ParamMap headers, ResponseCallback callback);
  void executePut(const RequestPath& path, const ParamMap& query, std::string body,
                  ParamMap headers, ResponseCallback callback);
  void executeDelete(const RequestPath& path, const ParamMap& query, ParamMap headers,
                     ResponseCallback callback);
  void executeCustomCode(const RequestPath& path, const ParamMap& query, std::string body,
                         ParamMap headers, ResponseCallback callback);
  // Sends a request the recipe prepared as it stands.
  void send(PreparedRequest request, ResponseCallback callback);

  // The HTTP request of a prepared one: URL, the headers of populateHeaders
  // (and isArray = "true" for a list asked for other than by a plain GET), the body. Absent, with
  // the reason in error, when a header name or value would not arrive as given (a line break, a NUL
  // byte, an empty name or one holding ":" or a blank).
  std::optional<platform::HttpRequest> toHttpRequest(const PreparedRequest& request,
                                                     std::string* error = nullptr) const;

  // The outcome of a completion of a request whose answer is read as kind says.
  void complete(const platform::HttpResponse& completion, const AnswerKind& kind,
                const ResponseCallback& callback) const;
  // The same, with resource and isArray ("true") named in a header map.
  void complete(const platform::HttpResponse& completion, const ParamMap& headers, bool customCode,
                const ResponseCallback& callback) const;
  OrvaneResult successRequest(const std::string& answer, platform::Json decoded,
                              const AnswerKind& kind) const;
  OrvaneException exceptionRequest(const platform::HttpResponse& completion,
                                   const platform::Json* decoded) const;

  std::size_t inFlight() const { return inFlight_.size(); }

 private:
  struct Builders {
    Builder one;
    Builder array;
  };

  void dispatch(const PreparedRequest& request, ResponseCallback callback);

  const OrvaneConfig& config_;
  const OrvaneLog& log_;
  platform::HttpClient& http_;
  std::map<std::string, Builders, std::less<>> builders_;
  std::set<platform::HttpClient::RequestId> inFlight_;
};

}  // namespace cloud
