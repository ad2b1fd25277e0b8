// orvane-cli: runs one operation of a cloud service from a shell and prints
// the service's answer as indented JSON; or one of the operator's actions on
// the local service's database. Keys, the admin key and the session id come
// from files only, and nothing secret is ever printed; see --help.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/User.h"
#include "cloud_server/cloud_server.h"
#include "operation_table.h"
#include "operator_actions.h"
#include "output.h"
#include "platform/core/json.h"
#include "settings/BuildSettings.h"
#include "settings/OrvaneSettings.h"

// The data services: linking them lets buildStorageService() and the others hand them out.
#include "cloud_services/GameService.h"
#include "cloud_services/PushNotificationService.h"
#include "cloud_services/RewardService.h"
#include "cloud_services/ScoreBoardService.h"
#include "cloud_services/StorageService.h"

namespace {

using platform::Json;
using namespace orvane_cli;

constexpr int kUsageError = 2;
constexpr int kServiceError = 1;

// main() compares option names by itself and does not read this text, so a new option has to be
// added in both places.
constexpr const char* kHelp = R"(usage: orvane-cli [options] SERVICE OPERATION [ARGS...]
       orvane-cli [--db PATH] operator ACTION [ARGS...]
       orvane-cli SERVICE --help

Runs one operation of a cloud service and prints its answer as indented JSON
(secret members hidden). Operation names are the services' own.

options:
  --cloud URL              the cloud service, http://HOST:PORT or https://HOST[:PORT]
                           (default the build's)
  --custom-code URL        the custom-code base URL (default: the cloud service's)
  --ca-file PATH           verify an https service's certificate against the CA
                           certificates in PATH (PEM; default the system's)
  --key-file PATH          the API key and the secret key: two lines, or JSON
                           {"apiKey":..,"secretKey":..} (default the build's)
  --session-id-file PATH   sign requests with the session id held in PATH
  --admin-key-file PATH    send the admin key held in PATH
  --save-session PATH      after user authenticate, write the session id to PATH
                           (mode 0600); it is never printed
  --acl RULES              access rules of documents stored by this run, JSON
                           {"user":..,"permission":"R"|"W"} or an array of them
  --select-keys KEYS       JSON array: the document keys an answer keeps
  --geo LAT,LNG            the geo tag of documents stored by this run
  --event NAME             the event of documents stored by this run
  --db PATH                the local service's SQLite file or PostgreSQL URI for
                           operator actions
                           (default the service's own default)
  --help                   this text

examples:
  orvane-cli --save-session ann.session user authenticate ann -   (password on stdin)
  orvane-cli --session-id-file ann.session storage insertJSONDocument shop items '{"colour":"red"}'
  orvane-cli score saveUserScore hockey ann 12

exit status: 0 on success, 1 when the service (or the client's checks) refused
the operation, 2 on bad usage.
)";

// helpWords carries its own space at the end: "user " gives "(see orvane-cli user --help)".
// Returns the exit status, so that callers can write return usage(...).
int usage(const std::string& message, const std::string& helpWords = "") {
  std::cerr << "orvane-cli: " << message << "\n(see orvane-cli " << helpWords << "--help)\n";
  return kUsageError;
}

// Line ends are cut at the back only, which also removes the "\r" that getline leaves from a file
// with CRLF lines. Text of nothing but blanks becomes empty.
std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                           text.back() == '\t')) {
    text.pop_back();
  }
  const auto start = text.find_first_not_of(" \t");
  return start == std::string::npos ? std::string() : text.substr(start);
}

// The first line of a file, trimmed; absent when unreadable or empty.
std::optional<std::string> firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  line = trim(line);
  if (line.empty()) return std::nullopt;
  return line;
}

// The defaults are the build's keys, which configure() uses when no key file is given.
struct KeyPair {
  std::string apiKey = settings::kApiKey;
  std::string secretKey = settings::kSecretKey;
};

// Two lines (API key, secret key) or a JSON object with apiKey and secretKey.
std::optional<KeyPair> readKeyFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Once the text is a JSON object the choice is made: a missing or empty member fails and is not
  // retried as two lines. Text that does not parse, or is some other JSON value, is read as lines.
  if (auto json = platform::parseJson(text); json && json->isObject()) {
    auto api = json->getString("apiKey");
    auto secret = json->getString("secretKey");
    if (!api || !secret || api->empty() || secret->empty()) return std::nullopt;
    return KeyPair{*api, *secret};
  }
  std::istringstream lines(text);
  std::string api, secret;
  if (!std::getline(lines, api) || !std::getline(lines, secret)) return std::nullopt;
  KeyPair keys{trim(api), trim(secret)};
  if (keys.apiKey.empty() || keys.secretKey.empty()) return std::nullopt;
  return keys;
}

struct Endpoint {
  std::string protocol;  // with its "://"
  std::string host;
  int port = 0;
};

// http://HOST:PORT or https://HOST[:PORT], a "/" at the end allowed.
std::optional<Endpoint> readEndpoint(std::string url) {
  Endpoint e;
  for (const char* protocol : {"http://", "https://"}) {
    // rfind from position 0 matches at the start only, so this is a prefix test. With neither
    // prefix the protocol stays empty and the URL is refused.
    if (url.rfind(protocol, 0) == 0) e.protocol = protocol;
  }
  if (e.protocol.empty()) return std::nullopt;
  std::string rest = url.substr(e.protocol.size());
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find('/') != std::string::npos) return std::nullopt;
  e.port = e.protocol == "https://" ? 443 : 80;
  if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
    const std::string port = rest.substr(colon + 1);
    rest.resize(colon);
    char* end = nullptr;
    const long p = std::strtol(port.c_str(), &end, 10);
    // strtol stops at the first character that is no digit, so *end finds text such as "80a". A
    // number too large for long is clamped to its limit and fails the range check.
    if (port.empty() || *end != '\0' || p < 1 || p > 65535) return std::nullopt;
    e.port = static_cast<int>(p);
  }
  if (rest.empty()) return std::nullopt;
  e.host = rest;
  return e;
}

// LAT,LNG in degrees.
std::optional<cloud::GeoTag> readGeoTag(const std::string& text) {
  const auto comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  const std::string lat = text.substr(0, comma), lng = text.substr(comma + 1);
  char* end = nullptr;
  const double la = std::strtod(lat.c_str(), &end);
  // Written as a negated range so that "nan", which strtod accepts, is refused: each comparison
  // with it is false. The same holds for the longitude.
  if (lat.empty() || *end != '\0' || !(la >= -90 && la <= 90)) return std::nullopt;
  const double lo = std::strtod(lng.c_str(), &end);
  // A second comma ends up here: "1,2,3" leaves "2,3" as the longitude, and strtod stops at its
  // comma.
  if (lng.empty() || *end != '\0' || !(lo >= -180 && lo <= 180)) return std::nullopt;
  return cloud::GeoTag(la, lo);
}

// What the command line asked for, filled by main() and read by Runner. An absent optional means
// that the option was not given, and configure() then leaves that setting as it is.
struct Options {
  std::optional<Endpoint> cloud;
  std::optional<std::string> customCodeUrl;
  std::optional<std::string> caFile;
  std::optional<std::string> sessionIdFile;
  std::optional<std::string> adminKeyFile;
  std::optional<std::string> keyFile;
  std::optional<std::string> saveSession;
  // Request settings, passed on to the services as they are.
  std::optional<std::vector<cloud::ACL>> acl;
  std::optional<std::vector<std::string>> selectKeys;
  std::optional<cloud::GeoTag> geo;
  std::optional<std::string> event;
  // Taken from a default-made service configuration, so the tool and the service agree on the path
  // without repeating it.
  std::string dbPath = cloud_server::CloudServerConfig{}.dbPath;
  std::vector<std::string> words;  // SERVICE OPERATION ARGS...
};

// Writes the session id to a file that only its owner may read.
bool saveSessionId(const std::string& path, const std::string& sessionId) {
  // The mode is given at creation, so a new file is at no moment readable by others. An existing
  // file is emptied.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0600) == 0;  // an older file keeps its mode otherwise
  const std::string line = sessionId + "\n";
  ok = ok && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  // close() stands first in the condition so that the descriptor is closed even when an earlier
  // step failed; its own failure counts as a failed save.
  return ::close(fd) == 0 && ok;
}

// The answer text of a success: the record's, or the decoded answer itself.
Json answerOf(const cloud::OrvaneResult& result) {
  if (result.isAnswer()) return result.answer();
  // A success without records prints as [], so the output is still JSON.
  if (result.records().empty()) return Json::array();
  const std::string& text = result.records().front()->getStrResponse();
  auto json = platform::parseJson(text);
  // Text that does not parse as JSON is wrapped as a JSON string, so print() has a single kind of
  // value to handle.
  return json ? std::move(*json) : Json(text);
}

// Carries out one run for main(). It keeps a reference to the options, which must outlive it.
// scrub_ collects the secrets met on the way, and print() and fail() pass their text through it,
// so a secret has to be added before anything that might contain it is printed.
class Runner {
 public:
  explicit Runner(const Options& options) : options_(options) {}

  int runOperation();
  int runOperator();

 private:
  int configure(cloud::OrvaneAPI& api);
  // Two passes: redact() works on the JSON value, scrub_ on the finished text, where a known
  // secret may turn up under an ordinary name.
  void print(const Json& answer) { std::cout << scrub_(prettyJson(redact(answer))) << std::endl; }
  int fail(const std::string& message, const std::string& httpCode = "null") {
    std::string line = "error: " + message;
    // "null" is the default for errors without an HTTP status; otherwise "not found" with "404"
    // reads "error: not found (HTTP 404)".
    if (httpCode != "null" && !httpCode.empty()) line += " (HTTP " + httpCode + ")";
    std::cerr << scrub_(line) << std::endl;
    return kServiceError;
  }

  const Options& options_;
  Scrub scrub_;
};

// Applies the options to the client; runOperation() calls it before the operation starts. Returns
// 0, or the exit status of a usage error that has already been reported.
int Runner::configure(cloud::OrvaneAPI& api) {
  KeyPair keys;
  if (options_.keyFile) {
    auto read = readKeyFile(*options_.keyFile);
    if (!read)
      return usage("--key-file: " + *options_.keyFile + " holds no API key and secret key");
    keys = *read;
  }
  // Added before the client gets the keys, so that no later message can show them.
  scrub_.add(keys.apiKey);
  scrub_.add(keys.secretKey);
  api.initialize(keys.apiKey, keys.secretKey);
  if (options_.cloud) {
    const auto& c = *options_.cloud;
    api.setLocalURL(c.protocol, c.host, c.port);
    // A cloud given by hand takes the custom-code URL along to the same host. The next option
    // comes after it on purpose: --custom-code must win over this derived value.
    api.config().setCustomCodeURL(c.protocol + c.host + ":" + std::to_string(c.port) +
                                  std::string(cloud::OrvaneConfig::kLocalCustomCodePath));
  }
  if (options_.customCodeUrl) api.config().setCustomCodeURL(*options_.customCodeUrl);
  if (options_.caFile) api.config().setCAFile(*options_.caFile);
  // Checked once all the URL and certificate settings are in, and before a service is built from
  // them.
  if (auto valid = api.config().validate(); !valid) return usage(valid.error().message);
  // A signing setting given to one service is the shared one of all of them.
  if (options_.sessionIdFile) {
    auto id = firstLine(*options_.sessionIdFile);
    if (!id) return usage("--session-id-file: " + *options_.sessionIdFile + " holds no session id");
    // Registered before use, like the keys: an answer or an error that repeats the id is then
    // scrubbed.
    scrub_.add(*id);
    api.buildUserService().setSessionId(*id);
  }
  if (options_.adminKeyFile) {
    auto key = firstLine(*options_.adminKeyFile);
    if (!key) return usage("--admin-key-file: " + *options_.adminKeyFile + " holds no key");
    scrub_.add(*key);
    api.buildUserService().setAdminKey(*key);
  }
  if (options_.acl) api.buildStorageService().setAclList(*options_.acl);
  if (options_.selectKeys) api.buildStorageService().setSelectKeys(*options_.selectKeys);
  if (options_.geo) api.buildStorageService().setGeoTag(*options_.geo);
  if (options_.event) api.buildStorageService().setEvent(*options_.event);
  return 0;
}

// Everything that can be wrong with the command line's words is checked before the client is made,
// so bad usage sends no request. Needs at least one word, which main() makes sure of.
int Runner::runOperation() {
  const auto& words = options_.words;
  const ServiceTable* service = findService(words[0]);
  if (!service) return usage("unknown service \"" + words[0] + "\"");
  // A service name alone is bad usage: its help goes to stderr with status 2. When asked for with
  // --help, the same text goes to stdout with status 0.
  if (words.size() < 2) {
    std::cerr << describe(*service);
    return kUsageError;
  }
  if (words[1] == "--help" || words[1] == "-h") {
    std::cout << describe(*service);
    return 0;
  }
  const Operation* operation = findOperation(*service, words[1]);
  if (!operation) {
    return usage("the " + words[0] + " service has no operation \"" + words[1] + "\"",
                 words[0] + " ");
  }
  const bool authenticating = words[0] == "user" && words[1] == "authenticate";
  // Checked before the arguments are read, so that nobody types a password on stdin only to be
  // refused.
  if (options_.saveSession && !authenticating) {
    return usage("--save-session goes with user authenticate only");
  }
  // The words after the service and the operation are the arguments. The reader also gets stdin,
  // and a function through which it reports secrets to scrub_.
  auto args = readArgs(operation->name, operation->args,
                       std::vector<std::string>(words.begin() + 2, words.end()), std::cin,
                       [this](const std::string& secret) { scrub_.add(secret); });
  if (!args) return usage(args.error().message, words[0] + " ");
  // Passwords typed as arguments are not printed either.
  for (std::size_t i = 0; i < operation->args.size(); ++i) {
    // The text of an argument may be absent, hence the check before it is used.
    if (operation->args[i].kind == ArgKind::Password && args->text(i)) scrub_.add(*args->text(i));
  }

  cloud::OrvaneAPI api(settings::orvaneConfig());  // --cloud, --custom-code-url: see configure
  if (const int status = configure(api); status != 0) return status;

  // Shared with the two callbacks below, which capture them by reference: done ends the polling
  // loop and status becomes the exit status.
  bool done = false;
  int status = 0;
  cloud::ResponseCallback callback{
      .onSuccess =
          [&](const cloud::OrvaneResult& result) {
            done = true;
            if (authenticating) {
              const auto user = result.record<cloud::User>();
              // The id can be missing in two ways, no user record or a record without an id; both
              // end as an empty optional.
              const auto id = user ? user->getSessionId() : std::nullopt;
              // Must come before print() below, since the answer of authenticate may hold the new
              // id.
              if (id) scrub_.add(*id);
              if (options_.saveSession) {
                // An answer without an id fails like a file that cannot be written. The return
                // skips the answer, so the run ends with the error alone and status 1.
                if (!id || !saveSessionId(*options_.saveSession, *id)) {
                  status = fail("cannot write the session id to " + *options_.saveSession);
                  return;
                }
              } else {
                // A note on stderr only: the sign-in itself succeeded, so the answer is still
                // printed and the status stays 0.
                std::cerr << "orvane-cli: the session id is not kept (give --save-session PATH)\n";
              }
            }
            print(answerOf(result));
          },
      .onException =
          [&](const cloud::OrvaneException& error) {
            done = true;
            status = fail(error.getMessage(), error.getHttpErrorCode());
          },
  };
  operation->call(api, *args, callback);
  // The transport ends every request within its own time limit; this bound
  // only guards against a completion that never comes.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done) {
    api.poll();
    // Leaves at once when the poll brought the answer, without one more sleep.
    if (done) break;
    if (std::chrono::steady_clock::now() > giveUp) return fail("no answer within two minutes");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return status;
}

// Works on the database at dbPath without a cloud client, so the keys, URLs and session options
// play no part here.
int Runner::runOperator() {
  const auto& words = options_.words;
  if (words.size() < 2) {
    std::cerr << describeOperatorActions();
    return kUsageError;
  }
  if (words[1] == "--help" || words[1] == "-h") {
    std::cout << describeOperatorActions();
    return 0;
  }
  const OperatorAction* action = findOperatorAction(words[1]);
  if (!action) return usage("no operator action \"" + words[1] + "\"", "operator ");
  // Same reader as for service operations, so arguments and secrets on stdin follow the same
  // rules.
  auto args =
      readArgs(action->name, action->args, std::vector<std::string>(words.begin() + 2, words.end()),
               std::cin, [this](const std::string& secret) { scrub_.add(secret); });
  if (!args) return usage(args.error().message, "operator ");
  auto outcome = action->run(options_.dbPath, *args);
  if (!outcome) return fail(outcome.error().message);
  print(*outcome);
  return 0;
}

}  // namespace

// Options come first and parsing stops at the first word that does not begin with "-". What
// follows is kept as it is, so "--help" after a service name reaches that service's own help.
int main(int argc, char** argv) {
  Options options;
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.empty() || a[0] != '-') break;  // the service's name
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    }
    // --help has been dealt with above, and the other options take exactly one value. An unknown
    // option in last place is therefore reported as lacking its value.
    if (i + 1 >= args.size()) return usage("the option " + a + " wants a value");
    // The next word is taken whatever it looks like: "--event -x" sets the event to "-x".
    const std::string& v = args[++i];
    if (a == "--cloud") {
      options.cloud = readEndpoint(v);
      if (!options.cloud) {
        return usage("--cloud wants http://HOST:PORT or https://HOST[:PORT], got \"" + v + "\"");
      }
    } else if (a == "--custom-code") {
      options.customCodeUrl = v;
    } else if (a == "--ca-file") {
      options.caFile = v;
    } else if (a == "--key-file") {
      options.keyFile = v;
    } else if (a == "--session-id-file") {
      options.sessionIdFile = v;
    } else if (a == "--admin-key-file") {
      options.adminKeyFile = v;
    } else if (a == "--save-session") {
      options.saveSession = v;
    } else if (a == "--acl" || a == "--select-keys") {
      const bool acl = a == "--acl";
      // Borrows the operations' argument reader with a list of one argument, so rules and keys are
      // written here just as in an operation. ArgKind::Users serves for the keys because it yields
      // a list of strings.
      auto read = readArgs(a, {{"value", acl ? ArgKind::Acl : ArgKind::Users}}, {v}, std::cin, {});
      if (!read) return usage(a + ": " + read.error().message);
      if (acl) {
        auto rules = read->acl(0);
        // The reader gives either one rule or a list; a single rule becomes a list of one, the
        // form that setAclList() is given.
        options.acl = std::holds_alternative<cloud::ACL>(rules)
                          ? std::vector<cloud::ACL>{std::get<cloud::ACL>(rules)}
                          : std::get<std::vector<cloud::ACL>>(rules);
      } else {
        options.selectKeys = read->users(0);
      }
    } else if (a == "--geo") {
      options.geo = readGeoTag(v);
      if (!options.geo) return usage("--geo wants LAT,LNG, got \"" + v + "\"");
    } else if (a == "--event") {
      options.event = v;
    } else if (a == "--db") {
      options.dbPath = v;
    } else {
      return usage("unknown option " + a);
    }
  }
  // i is the place of the first word that is no option: for "--db x operator list" it is 2 and the
  // words are "operator" and "list". With options alone it equals the size and no words are left.
  options.words.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  // Both run methods read words[0] without a check, so an empty list has to end here.
  if (options.words.empty())
    return usage(
        "name a service (user, custom, storage, game, score, "
        "reward, push) or operator");
  Runner runner(options);
  // "operator" is taken before any lookup of services, so a service of that name could not be
  // reached.
  return options.words[0] == "operator" ? runner.runOperator() : runner.runOperation();
}
