#include "cloud_server/cloud_api.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <regex>
#include <utility>

#include "cloud_server/sql/transaction.h"
#include "platform/core/config_check.h"
#include "platform/core/crypto.h"

namespace cloud_server {

using platform::Json;

struct CloudApi::Call {
  HttpRequest request;
  Reply reply;
  std::shared_ptr<ClientRecord> client;
  Sender sender;                // named once the signature holds
  bool accountFailing = false;  // the throttle's word on the account of a password check
  bool answered = false;

  // The first answer wins and later ones are dropped. The flag is set before reply runs, so a
  // reply that leads back here cannot send a second answer.
  void answer(HttpResponse response) {
    if (answered) return;
    answered = true;
    reply(std::move(response));
  }
  void fail(const Fault& fault) { answer(faultResponse(fault)); }
};

namespace {

// "1.0/user/x%20y" -> {"1.0", "user", "x y"}; absent on a malformed escape.
// Splitting before decoding keeps an encoded "/" inside its segment.
std::optional<std::vector<std::string>> splitPath(std::string_view path) {
  // An empty part is kept as a segment: "user/" gives {"user", ""}, which has one segment more
  // than "user" and so matches other patterns.
  std::vector<std::string> segments;
  for (;;) {
    std::size_t slash = path.find('/');
    // At the last segment slash is npos, and substr(0, npos) takes all that is left.
    auto decoded = percentDecode(path.substr(0, slash));
    if (!decoded) return std::nullopt;
    segments.push_back(std::move(*decoded));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// Whether an answer shows a user's personal data (email, profile). Account
// names are public (players find each other by name); the rest is shown only
// to a request that speaks for the user or has just proved to be the user by
// the password. Hidden members are left out, not emptied. The answer of a
// change goes only to a request allowed to make it, so it shows them.
enum class Personal { Hidden, Shown };

Personal personalDataFor(const Sender& sender, const UserRecord& user) {
  return sender.speaksFor(user.userName) ? Personal::Shown : Personal::Hidden;
}

Json userJson(const UserRecord& user, Personal personal, const std::string* sessionId) {
  Json json;
  json["userName"] = user.userName;
  if (personal == Personal::Shown) json["email"] = user.email;
  json["accountLocked"] = user.locked;
  json["createdOn"] = user.createdOn;
  if (user.profile && personal == Personal::Shown) json["profile"] = *user.profile;
  if (sessionId) json["sessionId"] = *sessionId;
  return json;
}

HttpResponse userAnswer(const UserRecord& user, Personal personal,
                        const std::string* sessionId = nullptr) {
  Json response;
  response["users"]["user"] = userJson(user, personal, sessionId);
  return successAnswer(std::move(response));
}

HttpResponse userListAnswer(const std::vector<UserRecord>& users, const Sender& sender) {
  Json list = Json::array();
  for (const auto& user : users) {
    list.push_back(userJson(user, personalDataFor(sender, user), nullptr));
  }
  Json response;
  response["users"]["user"] = std::move(list);
  return successAnswer(std::move(response));
}

// Failed leaves the switch and ends in the internal error below. With no default label, a compiler
// can warn when a new StoreError has no case here.
Fault storeFault(StoreError error) {
  switch (error) {
    case StoreError::NotFound:
      return faults::userNotFound();
    case StoreError::NameTaken:
      return faults::userNameTaken();
    case StoreError::EmailTaken:
      return faults::emailTaken();
    case StoreError::Failed:
      break;
  }
  return faults::internalError();
}

bool hasControlBytes(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20. The
    // cast keeps them out, so UTF-8 text passes.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

// True for empty text too, as no character speaks against it. White space outside ASCII does not
// count as blank.
bool isBlank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

// The client's own email rule (an address somewhere in the text), so that
// whatever it accepts is accepted here too.
bool isEmailAddress(const std::string& text) {
  // Built once, as compiling a pattern is costly. The search need not reach the end of the text,
  // so a longer ending such as ".museum" passes on its first four letters, while an ending of one
  // letter fails.
  static const std::regex pattern("[A-Za-z0-9.%+-]+@[A-Za-z0-9.%+-]+\\.[A-Za-z0-9]{2,4}");
  return std::regex_search(text, pattern);
}

// The limit counts bytes, so a name in a script with several bytes per letter reaches it with
// fewer letters.
std::optional<Fault> checkUserName(const std::string& name) {
  if (name.empty() || isBlank(name)) return faults::invalidValue("userName", "blank");
  if (name.size() > kMaxUserNameBytes) return faults::invalidValue("userName", "too long");
  if (hasControlBytes(name)) return faults::invalidValue("userName", "control character");
  return std::nullopt;
}

// The length is tested first, which bounds the text the regular expression has to search.
std::optional<Fault> checkEmail(const std::string& email) {
  if (email.size() > kMaxEmailBytes) return faults::invalidValue("email", "too long");
  if (hasControlBytes(email) || !isEmailAddress(email)) {
    return faults::invalidValue("email", "not an email address");
  }
  return std::nullopt;
}

// field is the name the client used, "password" or "newPassword", so the fault points at the right
// member. Control characters are accepted here, unlike in names.
std::optional<Fault> checkPassword(const std::string& password, const char* field) {
  if (password.empty()) return faults::invalidValue(field, "empty");
  if (password.size() > kMaxPasswordBytes) return faults::invalidValue(field, "too long");
  return std::nullopt;
}

// A whole number 0..1e9 written in decimal.
std::optional<std::int64_t> pageNumber(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so the end is compared as well: "20"
  // gives 20, but "20x" and "+20" are refused. It does read a minus sign, hence the test for
  // negative values; a number too big for 64 bits sets ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0 ||
      value > 1'000'000'000) {
    return std::nullopt;
  }
  return value;
}

// The fields object of '{"orvane":{"<object>":{...}}}'.
platform::Result<Json> envelopeFields(const std::string& body, const char* object) {
  // Text that does not parse and JSON of another shape both come back as an Error, which
  // handleUser answers as malformed JSON.
  auto parsed = platform::parseJson(body);
  if (!parsed) return platform::Error{parsed.error().message};
  const Json* orvane = parsed->find("orvane");
  const Json* fields = orvane ? orvane->find(object) : nullptr;
  if (!fields || !fields->isObject()) {
    return platform::Error{std::string("expected {\"orvane\":{\"") + object + "\":{...}}}"};
  }
  // Returned as a copy, because fields points into parsed, which ends with this function.
  return *fields;
}

// A required text member; a Fault when absent or of another kind.
std::variant<std::string, Fault> textField(const Json& fields, const char* name) {
  // A JSON null counts as absent. An empty text counts as present, so refusing it is left to the
  // caller's own check.
  const Json* value = fields.find(name);
  if (!value || value->isNull()) return faults::missingField(name);
  if (!value->isString()) return faults::invalidValue(name, "not a text");
  return value->asString();
}

// The members a profile may have; the Profile operation copies these and passes over others
// without a fault.
constexpr const char* kProfileMembers[] = {
    "firstName", "lastName", "sex",     "mobile",       "line1",          "line2",      "city",
    "state",     "country",  "pincode", "homeLandLine", "officeLandLine", "dateOfBirth"};
// Applies to each value, in bytes. With the 13 members above, the values of one profile take at
// most 13 * 1024 = 13312 bytes.
constexpr std::size_t kMaxProfileValueBytes = 1024;

std::string newPassword() {
  // 18 random bytes as 24 Base64 characters, made URL- and mail-safe.
  std::string text = platform::base64Encode(platform::randomBytes(18));
  // 18 is a multiple of 3, so the Base64 text has no '=' padding to deal with. Each character is
  // swapped for one that Base64 does not use, so all 144 random bits are kept.
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

}  // namespace

// Handlers are found by the last path segment. An Error they return becomes an invalid value fault
// for the body in handleCustomCode, which also adds the "name" member to their answer. The
// std::less<> comparison allows a lookup by string_view without building a string.
std::map<std::string, CustomCodeHandler, std::less<>> builtInCustomCode() {
  std::map<std::string, CustomCodeHandler, std::less<>> handlers;
  handlers["echo"] = [](const Json& input, CustomCodeContext&) -> platform::Result<Json> {
    Json answer;
    // The input goes under a member of its own, so an array or a plain number is echoed too,
    // inside an object.
    answer["input"] = input;
    return answer;
  };
  handlers["sum"] = [](const Json& input, CustomCodeContext&) -> platform::Result<Json> {
    const Json* values = input.find("values");
    // {"values":[1,2.5]} gives sum 3.5 and count 2, and an empty array gives 0 and 0. A single
    // value that is no number refuses the whole call.
    if (!values || !values->isArray()) return platform::Error{"expected {\"values\":[numbers]}"};
    double sum = 0;
    for (const Json& value : values->asArray()) {
      if (!value.isNumber()) return platform::Error{"every value must be a number"};
      sum += value.asNumber();
    }
    Json answer;
    answer["sum"] = sum;
    answer["count"] = values->size();
    return answer;
  };
  // The input is ignored, but handleCustomCode has parsed it before, so the body must still be
  // valid JSON.
  handlers["serverTime"] = [](const Json&, CustomCodeContext& context) -> platform::Result<Json> {
    Json answer;
    answer["timeStamp"] = timestampOf(context.clock);
    return answer;
  };
  return handlers;
}

CloudApi::CloudApi(UserStore& store, PasswordHasher& hasher, Post post, CloudApiOptions options)
    : store_(store),
      hasher_(hasher),
      post_(std::move(post)),
      options_(std::move(options)),
      throttle_(store_, *options_.clock, options_.loginThrottle, kPlayerLogins) {
  platform::requireValid(options_.loginThrottle.validate(), "CloudApi");
  dummyHash_ = hasher_.hashNow(platform::hexEncode(platform::randomBytes(16))).value_or("");
  // The user service's rows, signed over their path values and body, then the
  // data services' rows, each signed over the values its row names.
  for (Route& row : userRoutes()) {
    routes_.push_back(
        {std::move(row.method), std::move(row.pattern), row.hasBody,
         [this, hasBody = row.hasBody, run = std::move(row.run)](const CallPtr& call,
                                                                 SignParams own) {
           if (hasBody) own["body"] = call->request.body;
           if (auto fault = checkSignature(call->request, own, options_.keys, *options_.clock)) {
             return call->fail(*fault);
           }
           call->sender = senderOf(call->request);
           run(call, std::move(own));
         }});
  }
  for (const DataRoute& row : options_.dataRoutes) {
    routes_.push_back(
        {row.method, row.pattern, row.hasBody, [this, &row](const CallPtr& call, SignParams own) {
           handleData(call, row, std::move(own));
         }});
  }
}

void CloudApi::handle(const HttpRequest& request, Reply reply,
                      std::shared_ptr<ClientRecord> client) {
  // The request is copied into the Call because password operations answer after this function has
  // returned, when the caller's request may be gone.
  auto call = std::make_shared<Call>();
  call->request = request;
  call->reply = std::move(reply);
  call->client = std::move(client);

  std::string_view path = request.path();
  // The custom code prefix is tested first and decides which base path is cut off below.
  bool custom = path.substr(0, kCustomCodeBasePath.size()) == kCustomCodeBasePath;
  if (!custom && path.substr(0, kCloudBasePath.size()) != kCloudBasePath) {
    return call->fail(faults::unknownOperation());
  }
  auto segments =
      splitPath(path.substr(custom ? kCustomCodeBasePath.size() : kCloudBasePath.size()));
  if (!segments) return call->fail(faults::malformedRequest(400, "malformed path escape"));
  // Segment 0 is the version and the operation starts at segment 1, which is where matches begins
  // to compare.
  if (segments->size() < 2 || (*segments)[0] != "1.0") {
    return call->fail(faults::unknownOperation());
  }
  if (custom) return handleCustomCode(call, *segments);
  route(call, *segments);
}

HttpResponse CloudApi::health() {
  const bool up = store_.answers();
  HttpResponse response;
  response.status = up ? 200 : 503;
  response.body = up ? "ok\n" : "unavailable\n";
  response.contentType = "text/plain";
  return response;
}

void CloudApi::handleCustomCode(const CallPtr& call, const std::vector<std::string>& segments) {
  const HttpRequest& request = call->request;
  // The one form accepted is POST on "1.0/run/java/<name>". The size is tested first, so the
  // indexes after it exist.
  if (segments.size() != 4 || segments[1] != "run" || segments[2] != "java" ||
      request.method != "POST") {
    return call->fail(faults::unknownOperation());
  }
  // Custom code is signed over the sign parameters alone (no body, no name).
  if (auto fault = checkSignature(request, {}, options_.keys, *options_.clock)) {
    return call->fail(*fault);
  }
  // Looked up after the signature check, so a request with a bad signature gets the same fault
  // whether or not the name exists.
  auto handler = options_.customCode.find(segments[3]);
  if (handler == options_.customCode.end()) return call->fail(faults::unknownCustomCode());
  auto input = platform::parseJson(request.body);
  if (!input) return call->fail(faults::malformedJson(input.error().message));
  CustomCodeContext context{*options_.clock, store_};
  auto output = handler->second(*input, context);
  if (!output) return call->fail(faults::invalidValue("body", output.error().message));
  Json answer = std::move(output.value());
  // "name" can be set on an object alone, so any other result is replaced by an empty one: a
  // handler that returns 5 is answered with just its name. A "name" the handler set itself is
  // overwritten.
  if (!answer.isObject()) answer = Json::object();
  answer["name"] = segments[3];
  call->answer(HttpResponse{200, platform::writeJson(answer)});
}

namespace {

// The path segments after "1.0" against a pattern; the values of its "{name}"
// segments go into own.
bool matches(std::string_view pattern, const std::vector<std::string>& segments, SignParams& own) {
  // Starts after the version. The pattern "user/paging/{max}/{offset}" on "1.0/user/paging/20/40"
  // puts max = "20" and offset = "40" into own. A failed match may leave values in own, so route
  // uses a fresh map for each row.
  std::size_t i = 1;
  while (true) {
    const std::size_t slash = pattern.find('/');
    const std::string_view word = pattern.substr(0, slash);
    // The path ran out before the pattern did.
    if (i >= segments.size()) return false;
    if (word.size() > 2 && word.front() == '{' && word.back() == '}') {
      own[std::string(word.substr(1, word.size() - 2))] = segments[i];
    } else if (segments[i] != word) {
      return false;
    }
    ++i;
    if (slash == std::string_view::npos) break;
    pattern.remove_prefix(slash + 1);
  }
  // Segments left over after the pattern's last word mean a longer path, which is no match.
  return i == segments.size();
}

// The fields object of a user body and its checked userName; absent when
// the call has been answered with the fault instead.
std::optional<Json> userFields(const std::string& body, const char* object,
                               const std::function<void(const Fault&)>& fail) {
  auto fields = envelopeFields(body, object);
  if (!fields) {
    fail(faults::malformedJson(fields.error().message));
    return std::nullopt;
  }
  return std::move(fields.value());
}

// A required text member of a body's fields into out; false when the call
// has been answered with the fault instead.
bool textOf(const Json& fields, const char* name, std::string& out,
            const std::function<void(const Fault&)>& fail) {
  auto value = textField(fields, name);
  if (auto* fault = std::get_if<Fault>(&value)) {
    fail(*fault);
    return false;
  }
  out = std::move(std::get<std::string>(value));
  return true;
}

// Who may run an operation on the account that a request names. The app's
// key pair ships in every copy of the game, so a signature alone proves
// nothing: changing an account takes the user's own session or the admin key,
// and locking one is an operator's act.
enum class Who {
  AnySigned,    // creating an account, or proving to be the user by the password
  UserOrAdmin,  // the user's session, or the admin key (a game's own back-end)
  Operator,     // the admin key alone
};

std::optional<Fault> refusal(const Sender& sender, Who who, std::string_view userName) {
  switch (who) {
    case Who::AnySigned:
      return std::nullopt;
    case Who::UserOrAdmin:
      return sender.actingFor(userName);
    case Who::Operator:
      return sender.actingForAll();
  }
  return faults::internalError();
}

}  // namespace

// The user service's operations, one row each: method, the path after "1.0"
// ("{name}" takes one segment, signed under that name), whether the body is
// signed, and what runs once the signature holds. The first row that matches
// is taken, so fixed words come before a value in the same place. Who may act
// on a named account is checked before the store is read or written.
std::vector<CloudApi::Route> CloudApi::userRoutes() {
  // An operation on the user that a body names: its fields and checked name.
  using WithUser = std::function<void(const CallPtr&, const Json& fields, std::string userName)>;
  auto withUser = [](Who who, WithUser run) {
    return [who, run = std::move(run)](const CallPtr& call, const SignParams&) {
      auto fail = [&](const Fault& fault) { call->fail(fault); };
      auto fields = userFields(call->request.body, "user", fail);
      std::string userName;
      if (!fields || !textOf(*fields, "userName", userName, fail)) return;
      if (auto fault = checkUserName(userName)) return call->fail(*fault);
      if (auto refused = refusal(call->sender, who, userName)) return call->fail(*refused);
      run(call, *fields, std::move(userName));
    };
  };
  auto text = [](const CallPtr& call, const Json& fields, const char* name, std::string& out) {
    return textOf(fields, name, out, [&](const Fault& fault) { call->fail(fault); });
  };
  // The user a path names, found (anyone; the personal data to whoever speaks
  // for the user) or removed (the user or the admin key).
  auto byName = [this](bool remove) {
    return [this, remove](const CallPtr& call, const SignParams& own) {
      const std::string& name = own.at("userName");
      if (auto fault = checkUserName(name)) return call->fail(*fault);
      if (remove) {
        if (auto refused = call->sender.actingFor(name)) return call->fail(*refused);
      }
      auto user = remove ? store_.deleteUser(name)
                         : StoreResult<UserRecord>{store_.findUser(name), StoreError::NotFound};
      if (!user.ok()) return call->fail(storeFault(user.error));
      call->answer(userAnswer(*user.value, personalDataFor(call->sender, *user.value)));
    };
  };
  // Users in the order of creation: all of them (up to the page limit) or a
  // page that the path gives.
  auto listed = [this](bool lockedOnly, bool paged) {
    return [this, lockedOnly, paged](const CallPtr& call, const SignParams& own) {
      std::int64_t max = kMaxPageRecords, offset = 0;
      if (paged) {
        auto m = pageNumber(own.at("max"));
        auto o = pageNumber(own.at("offset"));
        if (!m) return call->fail(faults::invalidValue("max", "not a whole number"));
        if (!o) return call->fail(faults::invalidValue("offset", "not a whole number"));
        max = std::min(*m, kMaxPageRecords);
        offset = *o;
      }
      call->answer(userListAnswer(store_.listUsers(lockedOnly, max, offset), call->sender));
    };
  };
  auto counted = [this](bool lockedOnly) {
    return [this, lockedOnly](const CallPtr& call, const SignParams&) {
      call->answer(countAnswer(store_.countUsers(lockedOnly)));
    };
  };
  auto locking = [this](bool lock) {
    return [this, lock](const CallPtr& call, const Json&, std::string userName) {
      auto user = store_.setLocked(userName, lock);
      if (!user.ok()) return call->fail(storeFault(user.error));
      call->answer(userAnswer(*user.value, Personal::Shown));
    };
  };

  return {
      {"PUT", "session", true,
       [this](const CallPtr& call, const SignParams&) {
         auto fail = [&](const Fault& fault) { call->fail(fault); };
         auto fields = userFields(call->request.body, "session", fail);
         std::string sessionId;
         if (!fields || !textOf(*fields, "id", sessionId, fail)) return;
         if (!store_.closeSession(sessionId)) return call->fail(faults::sessionNotFound());
         call->answer(successAnswer(Json::object()));
       }},
      {"POST", "user", true,
       withUser(Who::AnySigned,
                [this, text](const CallPtr& call, const Json& fields, std::string userName) {
                  std::string password, email;
                  if (!text(call, fields, "password", password) ||
                      !text(call, fields, "email", email)) {
                    return;
                  }
                  createUser(call, std::move(userName), std::move(password), std::move(email));
                })},
      {"PUT", "user", true,
       withUser(Who::UserOrAdmin,
                [this, text](const CallPtr& call, const Json& fields, std::string userName) {
                  std::string email;
                  if (!text(call, fields, "email", email)) return;
                  if (auto fault = checkEmail(email)) return call->fail(*fault);
                  auto user = store_.updateEmail(userName, email);
                  if (!user.ok()) return call->fail(storeFault(user.error));
                  call->answer(userAnswer(*user.value, Personal::Shown));
                })},
      {"GET", "user", false, listed(false, false)},
      {"POST", "user/authenticateAndCreateSession", true,
       withUser(Who::AnySigned,
                [this, text](const CallPtr& call, const Json& fields, std::string userName) {
                  std::string password;
                  if (!text(call, fields, "password", password)) return;
                  authenticate(call, std::move(userName), std::move(password));
                })},
      // The old password proves the user (a stronger proof than a session,
      // which may be left open), and its guesses are throttled as logins are.
      {"PUT", "user/changeUserPassword", true,
       withUser(Who::AnySigned,
                [this, text](const CallPtr& call, const Json& fields, std::string userName) {
                  std::string oldPassword, newPassword;
                  if (!text(call, fields, "oldPassword", oldPassword) ||
                      !text(call, fields, "newPassword", newPassword)) {
                    return;
                  }
                  changePassword(call, std::move(userName), std::move(oldPassword),
                                 std::move(newPassword));
                })},
      // The new password goes only to the owner's mail, but it replaces the
      // old one: from a stranger it would lock the owner out.
      {"PUT", "user/resetAppUserPassword", true,
       withUser(Who::UserOrAdmin,
                [this](const CallPtr& call, const Json&, std::string userName) {
                  resetPassword(call, std::move(userName));
                })},
      {"PUT", "user/lock", true, withUser(Who::Operator, locking(true))},
      {"PUT", "user/unlock", true, withUser(Who::Operator, locking(false))},
      {"PUT", "user/profile", true,
       withUser(Who::UserOrAdmin,
                [this](const CallPtr& call, const Json& fields, std::string userName) {
                  const Json* data = fields.find("profileData");
                  if (!data) return call->fail(faults::missingField("profileData"));
                  if (!data->isObject()) {
                    return call->fail(faults::invalidValue("profileData", "not an object"));
                  }
                  Json profile = Json::object();
                  for (const char* member : kProfileMembers) {
                    const Json* value = data->find(member);
                    if (!value || value->isNull()) continue;
                    if (!value->isString())
                      return call->fail(faults::invalidValue(member, "not a text"));
                    if (value->asString().size() > kMaxProfileValueBytes) {
                      return call->fail(faults::invalidValue(member, "too long"));
                    }
                    profile[member] = *value;
                  }
                  auto user = store_.setProfile(userName, profile);
                  if (!user.ok()) return call->fail(storeFault(user.error));
                  call->answer(userAnswer(*user.value, Personal::Shown));
                })},
      {"GET", "user/count/all", false, counted(false)},
      {"GET", "user/count/locked", false, counted(true)},
      {"GET", "user/paging/{max}/{offset}", false, listed(false, true)},
      {"GET", "user/locked/{max}/{offset}", false, listed(true, true)},
      {"GET", "user/locked", false, listed(true, false)},
      {"GET", "user/email/{emailId}", false,
       [this](const CallPtr& call, const SignParams& own) {
         // Only whoever speaks for its user finds an email: to anyone else a
         // held one answers as one that nobody holds.
         auto user = store_.findUserByEmail(own.at("emailId"));
         if (!user || !call->sender.speaksFor(user->userName)) {
           return call->fail(faults::userNotFound());
         }
         call->answer(userAnswer(*user, Personal::Shown));
       }},
      {"GET", "user/{userName}", false, byName(false)},
      {"DELETE", "user/{userName}", false, byName(true)},
  };
}

void CloudApi::route(const CallPtr& call, const std::vector<std::string>& segments) {
  for (const Route& row : routes_) {
    if (row.method != call->request.method) continue;
    SignParams own;
    if (!matches(row.pattern, segments, own)) continue;
    return row.run(call, std::move(own));
  }
  call->fail(faults::unknownOperation());
}

Sender CloudApi::senderOf(const HttpRequest& request) {
  Sender sender{.trustsAppKey = options_.legacyAppKeyTrust};
  if (auto session = request.header("sessionId"); session && !session->empty()) {
    sender.user = store_.userOfSession(std::string(*session));
  }
  if (auto key = request.header("adminKey"); key && !options_.adminKey.empty()) {
    sender.admin = key->size() == options_.adminKey.size() &&
                   sodium_memcmp(key->data(), options_.adminKey.data(), key->size()) == 0;
  }
  return sender;
}

void CloudApi::handleData(const CallPtr& call, const DataRoute& route, SignParams own) {
  const HttpRequest& request = call->request;
  auto query = parseQueryString(request.query());
  if (!query) return call->fail(faults::malformedRequest(400, "malformed query escape"));
  SignParams unsignedValues;
  if (!route.signsPathValues) unsignedValues.swap(own);
  if (route.hasBody) own["body"] = request.body;
  for (const std::string& name : route.signedQuery) {
    auto found = query->find(name);
    if (found != query->end()) own[name] = found->second;
  }
  for (const std::string& name : route.signedHeaders) {
    if (auto value = request.header(name)) own[name] = std::string(*value);
  }
  if (auto fault = checkSignature(request, own, options_.keys, *options_.clock)) {
    return call->fail(*fault);
  }
  own.merge(unsignedValues);  // a signed value of the same name holds
  DataCall data{senderOf(request), request, std::move(own), std::move(*query),
                timestampOf(*options_.clock)};
  call->answer(runData(route, data));
}

HttpResponse CloudApi::runData(const DataRoute& route, DataCall& data) {
  // A handler changes the data in one transaction, which a serialization
  // conflict with another instance rolls back whole (PostgreSQL): the request
  // runs again, on the data the other one left, as though it came after it.
  for (int attempt = 1;; ++attempt) {
    const std::uint64_t conflicts = sql::conflictsOnThisThread();
    HttpResponse response = route.handler(data);
    if (sql::conflictsOnThisThread() == conflicts || attempt >= sql::kMaxTransactionAttempts) {
      return response;
    }
  }
}

std::optional<Fault> CloudApi::admitPasswordCheck(const CallPtr& call,
                                                  const std::string& userName) {
  const LoginThrottle::Verdict verdict = throttle_.check(userName);
  if (verdict.waitSeconds > 0) return faults::loginThrottled(verdict.waitSeconds);
  call->accountFailing = verdict.failing;
  int& pending = pending_[userName];
  if (pending >= options_.loginThrottle.maxPendingPerAccount) return faults::loginThrottled(1);
  ++pending;
  return std::nullopt;
}

PasswordHasher::Priority CloudApi::checkPriority(const CallPtr& call) {
  const bool clientFailing = call->client && call->client->wrongPasswords > 0;
  return call->accountFailing || clientFailing ? PasswordHasher::Priority::Low
                                               : PasswordHasher::Priority::Normal;
}

void CloudApi::passwordChecked(const CallPtr& call, const std::string& userName,
                               CheckOutcome outcome) {
  if (call->client && outcome != CheckOutcome::NotChecked) {
    call->client->wrongPasswords =
        outcome == CheckOutcome::Matched ? 0 : call->client->wrongPasswords + 1;
  }
  if (auto it = pending_.find(userName); it != pending_.end() && --it->second <= 0) {
    pending_.erase(it);
  }
  // A right password clears the count; when the check saw none, there is
  // nothing to clear and the login costs no write (a failure another
  // instance counted meanwhile stays: the stricter way round).
  if (outcome == CheckOutcome::Matched && call->accountFailing) {
    throttle_.succeeded(userName);
  } else if (outcome == CheckOutcome::Wrong) {
    throttle_.failed(userName);
  }
}

void CloudApi::createUser(const CallPtr& call, std::string userName, std::string password,
                          std::string email) {
  if (auto fault = checkPassword(password, "password")) return call->fail(*fault);
  if (auto fault = checkEmail(email)) return call->fail(*fault);
  // Refuse taken names before paying for a hash; the insert checks again.
  if (store_.findUser(userName)) return call->fail(faults::userNameTaken());
  if (store_.findUserByEmail(email)) return call->fail(faults::emailTaken());
  bool queued = hasher_.hash(userName, std::move(password),
                             [this, call, userName, email](std::optional<std::string> hash) {
                               post_([this, call, userName, email, hash = std::move(hash)] {
                                 if (!hash) return call->fail(faults::internalError());
                                 auto user = store_.createUser(userName, email, *hash,
                                                               timestampOf(*options_.clock));
                                 if (!user.ok()) return call->fail(storeFault(user.error));
                                 call->answer(userAnswer(*user.value, Personal::Shown));
                               });
                             });
  if (!queued) call->fail(faults::busy());
}

void CloudApi::authenticate(const CallPtr& call, std::string userName, std::string password) {
  if (password.size() > kMaxPasswordBytes) return call->fail(faults::wrongCredentials());
  // Refused before the store is read, so known and unknown names are refused alike.
  if (auto refused = admitPasswordCheck(call, userName)) return call->fail(*refused);
  auto user = store_.findUser(userName);
  // An unknown name costs the same hash as a known one and gets the same
  // answer as a wrong password, so names cannot be probed by timing.
  std::string stored = user ? user->passwordHash : dummyHash_;
  bool known = user.has_value();
  PasswordHasher::Priority priority = checkPriority(call);
  bool queued = hasher_.verify(
      userName, std::move(stored), std::move(password),
      [this, call, userName, known](bool ok) {
        post_([this, call, userName, known, ok] {
          passwordChecked(call, userName,
                          known && ok ? CheckOutcome::Matched : CheckOutcome::Wrong);
          if (!known || !ok) return call->fail(faults::wrongCredentials());
          auto current = store_.findUser(userName);  // may have changed during the hash
          if (!current) return call->fail(faults::wrongCredentials());
          if (current->locked) return call->fail(faults::accountLocked());
          auto session = store_.openSession(userName, timestampOf(*options_.clock));
          if (!session) return call->fail(faults::internalError());
          call->answer(userAnswer(*current, Personal::Shown, &*session));
        });
      },
      priority);
  if (!queued) {
    passwordChecked(call, userName, CheckOutcome::NotChecked);
    call->fail(faults::busy());
  }
}

void CloudApi::changePassword(const CallPtr& call, std::string userName, std::string oldPassword,
                              std::string newPassword) {
  if (auto fault = checkPassword(newPassword, "newPassword")) return call->fail(*fault);
  if (oldPassword.size() > kMaxPasswordBytes) return call->fail(faults::wrongCredentials());
  auto user = store_.findUser(userName);
  if (!user) return call->fail(faults::userNotFound());
  // The old password is guessed here as well as by authenticate: the same throttle.
  if (auto refused = admitPasswordCheck(call, userName)) return call->fail(*refused);
  bool queued = hasher_.verify(
      userName, user->passwordHash, std::move(oldPassword),
      [this, call, userName, newPassword = std::move(newPassword)](bool ok) mutable {
        post_([this, call, userName, ok, newPassword = std::move(newPassword)]() mutable {
          passwordChecked(call, userName, ok ? CheckOutcome::Matched : CheckOutcome::Wrong);
          if (!ok) return call->fail(faults::wrongCredentials());
          auto current = store_.findUser(userName);
          if (!current) return call->fail(faults::userNotFound());
          if (current->locked) return call->fail(faults::accountLocked());
          bool queued = hasher_.hash(userName, std::move(newPassword),
                                     [this, call, userName](std::optional<std::string> hash) {
                                       post_([this, call, userName, hash = std::move(hash)] {
                                         if (!hash) return call->fail(faults::internalError());
                                         auto updated = store_.setPasswordHash(userName, *hash);
                                         if (!updated.ok())
                                           return call->fail(storeFault(updated.error));
                                         call->answer(userAnswer(*updated.value, Personal::Shown));
                                       });
                                     });
          if (!queued) call->fail(faults::busy());
        });
      },
      checkPriority(call));
  if (!queued) {
    passwordChecked(call, userName, CheckOutcome::NotChecked);
    call->fail(faults::busy());
  }
}

void CloudApi::resetPassword(const CallPtr& call, std::string userName) {
  auto user = store_.findUser(userName);
  if (!user) return call->fail(faults::userNotFound());
  std::string password = newPassword();
  // The hasher wipes its copy; this one goes to the outbox and is wiped after.
  auto clear = std::make_shared<std::string>(password);
  bool queued = hasher_.hash(
      userName, std::move(password),
      [this, call, userName, clear](std::optional<std::string> hash) {
        post_([this, call, userName, clear, hash = std::move(hash)] {
          auto updated = hash ? store_.setPasswordHash(userName, *hash)
                              : StoreResult<UserRecord>{std::nullopt, StoreError::Failed};
          if (updated.ok() && options_.mailOutbox) {
            options_.mailOutbox(
                PasswordReset{updated.value->userName, updated.value->email, *clear});
          }
          sodium_memzero(clear->data(), clear->size());
          if (!updated.ok()) return call->fail(storeFault(updated.error));
          // The new password reaches only the owner's mail: the failed attempts
          // against the old one no longer count, so the owner logs in at once.
          throttle_.succeeded(userName);
          call->answer(userAnswer(*updated.value, Personal::Shown));
        });
      });
  if (!queued) call->fail(faults::busy());
}

}  // namespace cloud_server
