/*
 * Runs HTTP requests without blocking on one curl multi handle, which the caller drives by calling
 * poll() repeatedly. send() builds a Transfer holding what curl points at, registers it and
 * returns an id; during poll() the static callbacks fill in the response or refuse a second send.
 * A transfer that is done goes through finish(), which turns curl's result into a response, then
 * release(), which frees its curl handles, and lastly its completion. cancel() and the destructor
 * go straight to release() and call no completion. The transfer map has no lock, so calls on one
 * client must not overlap across threads.
 */
#include "platform/core/http.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/core/config_check.h"

namespace platform {
namespace {

// curl_global_init sets up process-wide state, so clients built on several threads at once must
// share a single run of it.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// For " text/html\r\n", first is 1 and last is 9, so 9 characters are kept; text that is empty or
// all blanks gives an empty string.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// Curl keeps raw pointers into this object (body, error buffer, callback data), so it must stay at
// one address until release(). Moving the unique_ptr that owns it does not move the object.
struct Transfer {
  HttpClient::RequestId id = 0;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  HttpRequest request;  // owns the body and URL for curl's lifetime of the transfer
  HttpClient::Completion completion;
  HttpResponse response;
  std::size_t maxBodyBytes = 0;
  bool bodyTooLarge = false;
  int requestsStarted = 0;     // times curl was about to send the request
  bool resendRefused = false;  // curl tried to send it again, and was stopped
  char errorText[CURL_ERROR_SIZE] = {};
};

struct HttpClient::Impl {
  HttpClientOptions options;
  CURLM* multi = nullptr;
  std::map<RequestId, std::unique_ptr<Transfer>> transfers;
  RequestId nextId = 1;
  std::size_t connections = 0;

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // With a limit of 10 and 8 bytes held, a chunk of 2 is accepted and a chunk of 3 stops the
    // transfer; no part of the refused chunk is kept.
    if (transfer->response.body.size() + bytes > transfer->maxBodyBytes) {
      transfer->bodyTooLarge = true;
      return 0;  // makes curl stop the transfer with CURLE_WRITE_ERROR
    }
    transfer->response.body.append(data, bytes);
    return bytes;
  }

  // libcurl re-sends a request by itself when a reused connection closes
  // before any answer, and no option turns that off. The peer may well have
  // carried the request out (a create, a password change), so once the
  // request has gone out, neither a new connection nor a second start is
  // allowed: the transfer ends as a network failure, one call being one
  // request on the wire.
  static int onRequestStart(void* user, char*, char*, int, int) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->requestsStarted++ == 0) return CURL_PREREQFUNC_OK;
    transfer->resendRefused = true;
    return CURL_PREREQFUNC_ABORT;
  }

  // Before the request has gone out, curl may open several sockets, for instance to try another
  // address of the host.
  static curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->requestsStarted > 0) {
      transfer->resendRefused = true;
      return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.rfind("HTTP/", 0) == 0) {
      transfer->response.headers.clear();  // a new status line (e.g. after 100 Continue)
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      // Only the first colon splits, so "Date: 10:30" gives "Date" and "10:30". Trimming also
      // removes the line's CR LF, and the blank line that ends the headers has no colon and adds
      // nothing.
      transfer->response.headers.emplace_back(trimmed(line.substr(0, colon)),
                                              trimmed(line.substr(colon + 1)));
    }
    return bytes;
  }

  // Must run before release(), because curl_easy_getinfo needs the live easy handle.
  void finish(Transfer& transfer, CURLcode code) {
    long connects = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_NUM_CONNECTS, &connects);
    connections += static_cast<std::size_t>(std::max(0L, connects));
    HttpResponse& response = transfer.response;
    // An HTTP error status still counts as success here: a 404 arrives as CURLE_OK with status
    // 404. Redirects are not followed, so a 302 is handed over as the answer.
    if (code == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
      response.status = static_cast<int>(status);
      return;
    }
    response.networkFailure = true;
    response.status = 0;
    // A partly received body is dropped, so a failure never looks like a short answer.
    response.body.clear();
    // The two flags are tested before the curl code, which would only say that a callback stopped
    // the transfer.
    if (transfer.bodyTooLarge) {
      response.failureKind = ErrorKind::TooLarge;
      response.failureReason =
          "answer larger than " + std::to_string(transfer.maxBodyBytes) + " bytes";
    } else if (transfer.resendRefused) {
      response.failureKind = ErrorKind::Closed;
      response.failureReason = "the connection closed before an answer";
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
      response.failureKind = ErrorKind::Timeout;
      response.failureReason = "timed out";
    } else {
      response.failureKind =
          code == CURLE_UNSUPPORTED_PROTOCOL ? ErrorKind::Unsupported : ErrorKind::Network;
      response.failureReason =
          transfer.errorText[0] != '\0' ? transfer.errorText : curl_easy_strerror(code);
    }
  }

  // The order matters: the easy handle leaves the multi handle before it is destroyed, and the
  // header list is freed last because the easy handle refers to it.
  void release(Transfer& transfer) {
    curl_multi_remove_handle(multi, transfer.easy);
    curl_easy_cleanup(transfer.easy);
    curl_slist_free_all(transfer.headerList);
    transfer.easy = nullptr;
    transfer.headerList = nullptr;
  }
};

// Curl takes a total timeout of 0 as no limit at all, and a body limit of 0 would refuse every
// non-empty answer.
Result<void> HttpClientOptions::validate() const {
  return ConfigCheck()
      .positive("connectTimeoutMs", connectTimeoutMs)
      .positive("totalTimeoutMs", totalTimeoutMs)
      .positive("maxBodyBytes", maxBodyBytes)
      .result();
}

HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
  requireValid(options.validate(), "HttpClient");
  initCurlOnce();
  impl_->options = std::move(options);
  impl_->multi = curl_multi_init();
  // Bounded connections per host: extra requests wait for a free kept-alive
  // connection instead of opening new ones.
  curl_multi_setopt(impl_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, 8L);
  curl_multi_setopt(impl_->multi, CURLMOPT_MAXCONNECTS, 32L);
}

// The easy handles must be released while the multi handle still exists.
HttpClient::~HttpClient() {
  for (auto& [id, transfer] : impl_->transfers) impl_->release(*transfer);
  impl_->transfers.clear();
  curl_multi_cleanup(impl_->multi);
}

HttpClient::RequestId HttpClient::send(HttpRequest request, Completion completion) {
  auto transfer = std::make_unique<Transfer>();
  // Ids count up from 1, so 0 is never handed out.
  transfer->id = impl_->nextId++;
  transfer->request = std::move(request);
  transfer->completion = std::move(completion);
  transfer->maxBodyBytes = impl_->options.maxBodyBytes;

  CURL* easy = curl_easy_init();
  transfer->easy = easy;
  const HttpRequest& r = transfer->request;
  curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // The request's own CA file wins over the client's; with both empty, curl keeps its default
  // certificates.
  const std::string& caFile = r.caFile.empty() ? impl_->options.caFile : r.caFile;
  if (!caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, impl_->options.connectTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, impl_->options.totalTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorText);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Impl::onRequestStart);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Impl::onOpenSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, transfer.get());

  if (r.method == "GET" && r.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    // Curl does not copy this body, so it points into transfer->request. The explicit size lets
    // the body contain zero bytes. POSTFIELDS implies POST, so other methods, including a GET with
    // a body, replace the method name afterwards.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    if (r.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  for (const auto& [name, value] : r.headers) {
    // libcurl reads "Name:" as "drop this header"; "Name;" sends it empty.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    transfer->headerList = curl_slist_append(transfer->headerList, line.c_str());
  }
  // No "Expect: 100-continue" round trip before a body.
  transfer->headerList = curl_slist_append(transfer->headerList, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headerList);

  const RequestId id = transfer->id;
  // This only registers the transfer; the network work happens in poll(), so a completion is never
  // called from inside send().
  curl_multi_add_handle(impl_->multi, easy);
  impl_->transfers.emplace(id, std::move(transfer));
  return id;
}

void HttpClient::poll() {
  int running = 0;
  // Does what can be done now and returns without waiting; timeouts are also noticed here, so they
  // depend on regular polling.
  curl_multi_perform(impl_->multi, &running);

  // Collect first, then call: a completion may send() or cancel().
  std::vector<std::unique_ptr<Transfer>> finished;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(impl_->multi, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    const auto it =
        std::find_if(impl_->transfers.begin(), impl_->transfers.end(),
                     [&](const auto& entry) { return entry.second->easy == message->easy_handle; });
    if (it == impl_->transfers.end()) continue;
    // The result is read before release(), since removing the easy handle invalidates the message.
    impl_->finish(*it->second, message->data.result);
    impl_->release(*it->second);
    finished.push_back(std::move(it->second));
    impl_->transfers.erase(it);
  }
  for (auto& transfer : finished) {
    // The vector still owns the transfer, so the response stays valid during the call.
    if (transfer->completion) transfer->completion(transfer->response);
  }
}

// An id that is unknown or already collected by poll() is ignored.
void HttpClient::cancel(RequestId id) {
  const auto it = impl_->transfers.find(id);
  if (it == impl_->transfers.end()) return;
  impl_->release(*it->second);
  impl_->transfers.erase(it);
}

// A finished transfer has left the map before its completion runs, so that completion does not
// count itself.
std::size_t HttpClient::inFlight() const {
  return impl_->transfers.size();
}

// The sum grows in finish(), so transfers still running or cancelled add nothing to it.
std::size_t HttpClient::connectionsOpened() const {
  return impl_->connections;
}

}  // namespace platform
