/*
 * Turns a string of bytes into a series of HTTP requests, passes them through the real parser and
 * CloudApi, and traps when an answer breaks the expected form. Run builds, signs and sends each
 * request; checkAnswer judges what comes back. The store, the hasher and the task queue live in
 * one Process shared by all inputs, while the accounts are reset and the session forgotten for
 * each input. Hash work finishes on a worker thread but its tasks run on the calling thread, so
 * each request is settled before the next starts.
 */
#include "fuzz/cloud_handlers_run.h"

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cloud_server/cloud_api.h"
#include "cloud_server/faults.h"
#include "cloud_server/http_message.h"
#include "cloud_server/password_hasher.h"
#include "cloud_server/signature.h"
#include "cloud_server/user_store.h"
#include "platform/core/clock.h"
#include "platform/core/json.h"

namespace cloud_server::fuzz {
namespace {

// This is 2025-12-20T16:00:00Z. Both the service's clock and the request timestamps come from it,
// so an input does not depend on the day it is run.
constexpr std::int64_t kWallMs = 1'766'246'400'000;
const KeyPair kKeys{"fuzz-api-key-0123456789", "fuzz-secret-key-9876543210"};

// A trap ends the process at once, which a fuzzer records as a crash together with the input that
// caused it.
[[noreturn]] void fail() {
  __builtin_trap();
}
// Its own frame, so that a crash report names the kind of fault at once.
[[noreturn, gnu::noinline]] void failInvalidUtf8() {
  __builtin_trap();
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing past U+10FFFF.
bool validUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    // least is the smallest code point that needs this length, which exposes overlong forms: C0 80
    // decodes to 0, below 0x80, and is refused.
    std::uint32_t least = 0, code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, least = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, least = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, least = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of the
    // text is refused before it is read.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // ED A0 80, for example, has the right bit patterns but decodes to 0xD800, a surrogate.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Tasks posted by the hasher's workers, run on the fuzzing thread.
class TaskQueue {
 public:
  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }
  // Runs what has been posted, waiting up to a millisecond for a first task.
  void runSome() {
    std::deque<std::function<void()>> ready;
    {
      std::unique_lock lock(mutex_);
      // The wait is bounded so that callers which loop on a condition of their own get to check it
      // again even if nothing is posted.
      wake_.wait_for(lock, std::chrono::milliseconds(1), [this] { return !tasks_.empty(); });
      // The tasks are moved out and run after the lock is released; a task that posted another one
      // while mutex_ was held would deadlock.
      ready.swap(tasks_);
    }
    for (auto& task : ready) task();
  }
  bool empty() {
    std::lock_guard lock(mutex_);
    return tasks_.empty();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
};

// What lives as long as the process: the temporary folder with its SQLite
// file, the store and the hasher (a worker with libsodium's least memory).
struct Process {
  // Members are destroyed in reverse order, so tasks goes before hasher; the destructor therefore
  // stops the hasher by hand first.
  std::filesystem::path folder;
  std::unique_ptr<UserStore> store;
  std::unique_ptr<PasswordHasher> hasher;
  std::string aliceHash, bobHash;
  TaskQueue tasks;

  Process() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "cloud_handlers_fuzz_XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so folder can be set only afterwards.
    if (!mkdtemp(pattern.data())) fail();
    folder = pattern;
    auto opened = UserStore::open((folder / "cloud.db").string());
    if (!opened) fail();
    store = std::move(*opened);
    PasswordHasherOptions options;
    options.workers = 1;
    options.maxQueued = 8;
    options.memoryKiB = PasswordHasher::kMinMemoryKiB;
    auto made = PasswordHasher::create(options);
    if (!made) fail();
    hasher = std::move(*made);
    aliceHash = hasher->hashNow("secret-1").value_or("");
    bobHash = hasher->hashNow("secret-2").value_or("");
  }
  ~Process() {
    // The worker is stopped while the queue it posts to still exists, and the store is released
    // before its file is removed. The error_code overload keeps a failed removal from throwing out
    // of the destructor.
    hasher->stop();
    store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // The same two accounts and nothing else, so that an input runs alike every time.
  void resetAccounts() {
    // Also removes accounts that an earlier input created.
    for (const auto& user : store->listUsers(false, -1, 0)) store->deleteUser(user.userName);
    const std::string created = "2025-12-20T16:00:00.000Z";
    if (!store->createUser("alice", "alice@example.com", aliceHash, created).ok()) fail();
    if (!store->createUser("bob", "bob@example.com", bobHash, created).ok()) fail();
    // A locked account lets inputs reach the answers for locked users as well as the ordinary
    // ones.
    if (!store->setLocked("bob", true).ok()) fail();
  }

  // Until no hash runs or waits and every posted task has run.
  void settle() {
    while (hasher->running() != 0 || hasher->queued() != 0 || !tasks.empty()) tasks.runSome();
  }
};

// Built on first use and kept until exit, so the folder, the database and the two password hashes
// are made once and not for every input.
Process& process() {
  static Process p;
  return p;
}

// The milliseconds are always written as 000, since the argument is in whole seconds.
std::string timestampAt(std::int64_t seconds) {
  const platform::UtcTime t = platform::utcFromEpochMs(seconds * 1000);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return text;
}

// The values an operation signs beside the sign parameters, found from the
// request as the service routes it: the body of every POST and PUT, and the
// user name, email or paging numbers that a GET or DELETE carries in its path.
SignParams ownValues(const HttpRequest& request) {
  // An empty result is not an error: the request is still signed, with only the common parameters.
  std::string_view path = request.path();
  if (path.substr(0, kCloudBasePath.size()) != kCloudBasePath) return {};
  path.remove_prefix(kCloudBasePath.size());
  std::vector<std::string> segments;
  for (;;) {
    const std::size_t slash = path.find('/');
    // The path is split before it is decoded, so an escaped slash (%2F) stays inside its segment.
    // On the last segment slash is npos and substr takes all that is left.
    auto decoded = percentDecode(path.substr(0, slash));
    if (!decoded) return {};
    segments.push_back(std::move(*decoded));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  SignParams own;
  const std::size_t n = segments.size();
  const std::string& method = request.method;
  if (method == "POST" || method == "PUT") {
    own["body"] = request.body;
  } else if (n >= 3 && segments[1] == "user" && method == "GET") {
    // With x/user/paging/10/0 after the base path, n is 5, so max is "10" and offset is "0".
    if (n == 5 && (segments[2] == "paging" || segments[2] == "locked")) {
      own["max"] = segments[3];
      own["offset"] = segments[4];
    } else if (n == 4 && segments[2] == "email") {
      own["emailId"] = segments[3];
    } else if (n == 3 && segments[2] != "locked") {
      // A lone "locked" in this place is not taken for a user name, so nothing of its path is
      // signed.
      own["userName"] = segments[2];
    }
  } else if (n == 3 && segments[1] == "user" && method == "DELETE") {
    own["userName"] = segments[2];
  }
  return own;
}

// The answer as the connection writes it and a client reads it.
void checkAnswer(const HttpResponse& response, bool keepAlive) {
  // A 500 counts as a finding, like a status out of range; the other error statuses must carry a
  // well-formed fault.
  if (response.status < 200 || response.status > 599 || response.status == 500) fail();
  const std::string bytes = writeHttpResponse(response, keepAlive);
  const std::size_t headEnd = bytes.find("\r\n\r\n");
  if (headEnd == std::string::npos) fail();
  // The head keeps the line end of its last header, so the search for Content-Length between two
  // line ends works wherever that header stands.
  const std::string_view head = std::string_view(bytes).substr(0, headEnd + 2);
  const std::string_view text = std::string_view(bytes).substr(headEnd + 4);
  // "HTTP/1.1 " is 9 characters, and three digits and a space make 13. The range check above
  // ensures the three digits.
  if (head.substr(0, 13) != "HTTP/1.1 " + std::to_string(response.status) + " ") fail();
  if (head.find("\r\nContent-Length: " + std::to_string(text.size()) + "\r\n") ==
      std::string_view::npos) {
    fail();
  }
  if (!validUtf8(text)) failInvalidUtf8();
  auto body = platform::parseJson(text);
  if (!body || !body->isObject()) fail();
  if (const platform::Json* fault = body->find("orvaneFault")) {
    if (response.status == 200) fail();
    const auto status = fault->getNumber("httpErrorCode");
    const auto code = fault->getNumber("appErrorCode");
    // The fault in the body must repeat the status of the response line.
    if (!status || *status != response.status) fail();
    // The user service's own faults, and those of acting for another user.
    const bool known =
        code && ((*code >= 1100 && *code <= 1999) || (*code >= 2401 && *code <= 2403));
    if (!known) fail();
    return;
  }
  if (response.status != 200) fail();
  // A user service answer has the envelope; a custom code answer names its handler.
  const platform::Json* orvane = body->find("orvane");
  if (orvane) {
    const platform::Json* inner = orvane->find("response");
    // Comparing with an optional that holds true refuses both a missing success and a false one.
    if (!inner || inner->getBool("success") != std::optional<bool>(true)) fail();
  } else if (!body->getString("name")) {
    fail();
  }
}

// One input's conversation with the service. It starts from the same two accounts, and a session
// learned from one answer can be used by later requests.
class Run {
 public:
  Run()
      : api_(
            *p_.store, *p_.hasher, [this](auto task) { p_.tasks.post(std::move(task)); },
            options()) {
    p_.resetAccounts();
  }

  // op packs three choices: bits 0 to 2 the method, bits 3 and 4 the base path, bits 5 to 7 the
  // signing. For example 0xC1 is a POST (1) under the cloud base path (0), signed with a session
  // header (6).
  void request(std::uint8_t op, std::string_view pathTail, std::string_view query,
               std::string_view body) {
    static constexpr const char* kMethods[] = {"GET", "POST", "PUT", "DELETE",
                                               "GET", "POST", "PUT", "PATCH"};
    const std::string method = kMethods[op & 7];
    const int base = (op >> 3) & 3;
    const int signing = op >> 5;
    // Base 3 adds no prefix, so the input supplies the whole target; 0 and 2 both give the cloud
    // base path.
    std::string target = base == 1   ? std::string(kCustomCodeBasePath)
                         : base == 3 ? std::string()
                                     : std::string(kCloudBasePath);
    target += withSession(pathTail);
    if (!query.empty()) target += "?" + std::string(query);
    const std::string content = withSession(body);

    std::string head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    std::string signingHeaders;
    std::string signature;
    // The signing modes: 3 sends a wrong API key, 4 a spoiled signature, 5 a timestamp 400 seconds
    // old, 6 adds a session, and 7 sends no signing headers. 0 to 2 sign plainly.
    if (signing != 7) {
      const std::int64_t at = kWallMs / 1000 - (signing == 5 ? 400 : 0);
      const std::string apiKey = signing == 3 ? "not-our-key" : kKeys.apiKey;
      signingHeaders =
          "apiKey: " + apiKey + "\r\nversion: 1.0\r\ntimeStamp: " + timestampAt(at) + "\r\n";
      if (signing == 6)
        signingHeaders += "sessionId: " + (session_.empty() ? "ab" : session_) + "\r\n";
    }
    // The length is counted after the session has been put in, so it matches the bytes really
    // sent.
    const std::string tail =
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(content.size()) +
        "\r\n\r\n" + content;
    // Small limits, so that bodies and heads over them are within the input's reach.
    HttpLimits limits;
    limits.maxHeaderBytes = 640;
    limits.maxBodyBytes = 4096;
    if (signing != 7) {
      // Parse once unsigned to see the request as the service will, then sign that.
      auto unsigned_ = parseHttpRequest(head + signingHeaders + tail, limits);
      if (auto* parsed = std::get_if<HttpParsed>(&unsigned_)) {
        SignParams params = ownValues(parsed->request);
        params["apiKey"] = std::string(*parsed->request.header("apiKey"));
        params["version"] = "1.0";
        params["timeStamp"] = std::string(*parsed->request.header("timeStamp"));
        if (auto s = parsed->request.header("sessionId"); s && !s->empty())
          params["sessionId"] = std::string(*s);
        signature = requestSignature(kKeys.secretKey, params);
        // Changes just the first character, so the signature keeps its length and differs from the
        // computed one in a single place.
        if (signing == 4) signature[0] = signature[0] == 'A' ? 'B' : 'A';
      }
      // If the unsigned form did not parse there is nothing to sign, and the placeholder "x" goes
      // out instead.
      signingHeaders += "signature: " + (signature.empty() ? "x" : signature) + "\r\n";
    }

    // The request is parsed again with its signature; that header adds to the head, so a request
    // that fitted before may now be over the limit.
    auto result = parseHttpRequest(head + signingHeaders + tail, limits);
    if (auto* error = std::get_if<HttpParseError>(&result)) {
      // What the connection answers before closing.
      checkAnswer(faultResponse(error->status == 413
                                    ? faults::bodyTooLarge()
                                    : faults::malformedRequest(error->status, error->reason)),
                  false);
      return;
    }
    auto* parsed = std::get_if<HttpParsed>(&result);
    if (!parsed) return;  // incomplete: a length the bytes do not reach
    int answers = 0;
    const bool keepAlive = parsed->request.keepAlive;
    api_.handle(parsed->request, [&answers, keepAlive, this](HttpResponse response) {
      ++answers;
      checkAnswer(response, keepAlive);
      learnSession(response.body);
    });
    while (answers == 0) p_.tasks.runSome();
    // Settling before the count lets a late second answer arrive while answers and the callback's
    // other captures still exist.
    p_.settle();
    // The service must answer each request exactly once.
    if (answers != 1) fail();
  }

 private:
  static CloudApiOptions options() {
    // Static because the options keep a pointer to it, and every Run uses the same one. Nothing
    // here advances it.
    static platform::ManualClock clock(kWallMs);
    CloudApiOptions o;
    o.keys = kKeys;
    o.clock = &clock;
    o.mailOutbox = [](const PasswordReset&) {};
    return o;
  }

  // Puts the learned session in place of each "$s", so that an input can use an id it could not
  // know beforehand. Before any session is learned, "$s" becomes nothing.
  std::string withSession(std::string_view text) const {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == 's') {
        out += session_;
        ++i;
      } else {
        out += text[i];
      }
    }
    return out;
  }

  // Each step down the JSON tolerates a missing member, so other answers leave session_ as it was.
  // A newer session replaces the older one.
  void learnSession(const std::string& body) {
    auto json = platform::parseJson(body);
    if (!json) return;
    const platform::Json* orvane = json->find("orvane");
    const platform::Json* response = orvane ? orvane->find("response") : nullptr;
    const platform::Json* users = response ? response->find("users") : nullptr;
    const platform::Json* user = users ? users->find("user") : nullptr;
    if (user && user->isObject()) {
      if (auto id = user->getString("sessionId")) session_ = *id;
    }
  }

  // Must stay declared before api_, which is built from its store and hasher; members are
  // initialised in declaration order.
  Process& p_ = process();
  CloudApi api_;
  std::string session_;
};

}  // namespace

void cloudHandlersRun(const std::uint8_t* data, std::size_t size) {
  Run run;
  std::size_t at = 0;
  // Reads a big-endian length, then that many bytes. Missing length bytes count as 0 and the
  // length is cut to what is left: 01 02 asks for 258 bytes, but with 10 left it takes 10. Any
  // input can thus be read without an error case.
  auto field = [&](std::size_t lengthBytes) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < lengthBytes; ++i)
      length = (length << 8) | (at < size ? data[at++] : 0);
    const std::size_t take = std::min(length, size - at);
    std::string_view bytes(reinterpret_cast<const char*>(data) + at, take);
    at += take;
    return bytes;
  };
  // Each round consumes at least the op byte, so the loop ends. The order and widths of the fields
  // are the format of the stored corpus; changing them would give its inputs another meaning.
  while (at < size) {
    const std::uint8_t op = data[at++];
    const std::string_view path = field(1);
    const std::string_view query = field(1);
    const std::string_view body = field(2);
    run.request(op, path, query, body);
  }
}

}  // namespace cloud_server::fuzz
