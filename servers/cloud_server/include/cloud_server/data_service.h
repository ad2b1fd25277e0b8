// The data services of the local cloud service (documents, games and score
// board, rewards, push) plug into the router as tables of routes. For a
// matching route the router checks the signature over the route's signed
// values, names the requester from the session id and the admin key, and then
// calls the route's handler on the event thread. Each service keeps its own
// tables in the service's SQLite file.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_server/faults.h"
#include "cloud_server/http_message.h"
#include "cloud_server/sender.h"
#include "cloud_server/signature.h"
#include "platform/core/clock.h"
#include "platform/core/json.h"
#include "platform/core/result.h"

namespace cloud_server {

// One request to a data service, once its signature has been checked, with
// who sends it (Sender: its session's user, the admin key, the legacy trust).
struct DataCall : Sender {
  const HttpRequest& request;
  // The values of the route's "{name}" path segments, then "body" when the
  // route has one, then the route's signed query values: what was signed.
  SignParams values;
  std::map<std::string, std::string> query;  // the whole query string, decoded
  std::string now{};                         // the service's time stamp, "YYYY-MM-DDTHH:MM:SS.mmmZ"

  const std::string& value(const std::string& name) const;  // "" when absent
};

using DataHandler = std::function<HttpResponse(DataCall& call)>;

struct DataRoute {
  std::string method;    // "GET", "POST", "PUT", "DELETE"
  std::string pattern;   // after "1.0/"; "{name}" takes one segment, signed as name
  bool hasBody = false;  // the body is signed as "body"
  std::vector<std::string> signedQuery{};  // query parameters that are signed too
  DataHandler handler;
  std::vector<std::string> signedHeaders{};  // headers whose values are signed too
  // Whether the "{name}" values are signed; when not, the handler still gets them.
  bool signsPathValues = true;
};

// A data service: its routes, matched in order (fixed words before a value in
// the same place). The routes refer to the service, which outlives them.
class DataService {
 public:
  virtual ~DataService() = default;
  virtual std::vector<DataRoute> routes() = 0;
};

// What a data service is opened with.
struct DataServiceContext {
  // The service's database, shared with the accounts: a SQLite file or a
  // postgresql:// URI.
  std::string dbPath;
  const platform::Clock* clock = &platform::SystemClock::instance();
};

// '{"orvane":{"response":{...response members...,"success":true}}}', status 200.
HttpResponse successAnswer(platform::Json response);
// The same with only the member totalRecords.
HttpResponse countAnswer(std::int64_t count);

// The members of a query string ("a=1&b=x+y&"), decoded ('+' is a blank);
// absent on a malformed escape.
std::optional<std::map<std::string, std::string>> parseQueryString(std::string_view query);

// The time stamp text of a clock's wall time.
std::string timestampOf(const platform::Clock& clock);

}  // namespace cloud_server
