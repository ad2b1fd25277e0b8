/*
 * Turns the words of a command line into typed argument values and describes services and
 * operations for help and usage texts. A caller finds a service and then its operation by name,
 * and passes the operation's parameter list to readArgs(), which checks the word count and
 * converts each word by its kind. The resulting Args keeps one value per parameter in the same
 * order, so an operation reads them back by index with the accessor that fits the kind. Secrets
 * read from standard input or a file also go to the caller's sink. Errors come back as results
 * whose text begins with the parameter's name.
 */
#include "operation_table.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace orvane_cli {

using platform::Error;
using platform::Json;

namespace {

// Strips line ends only, because blanks may belong to a password.
std::string trimLine(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

std::string kindHint(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text:
      return "";
    case ArgKind::Password:
      return ":text|-";
    case ArgKind::Secret:
      return ":-|@FILE";
    case ArgKind::Number:
      return ":number";
    case ArgKind::Json:
      return ":JSON";
    case ArgKind::Value:
      return ":JSON|text";
    case ArgKind::Users:
      return ":[\"name\",...]";
    case ArgKind::Acl:
      return ":{\"user\":..,\"permission\":..}|[...]";
  }
  return "";
}

// The whole word must be a finite number: "12" passes, while "12x", "1e999" and "inf" are refused.
// errno is cleared first because strtod sets it on a range error but does not reset it on success.
platform::Result<double> readNumber(const std::string& word) {
  if (word.empty()) return Error{"is empty"};
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(word.c_str(), &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(value)) {
    return Error{"wants a number, got \"" + word + "\""};
  }
  return value;
}

// One item that is not a text refuses the whole array; an empty array gives an empty list.
platform::Result<std::vector<std::string>> readUsers(const Json& json) {
  if (!json.isArray()) return Error{"wants a JSON array of user names"};
  std::vector<std::string> users;
  for (const auto& item : json.asArray()) {
    if (!item.isString()) return Error{"wants a JSON array of user names (texts)"};
    users.push_back(item.asString());
  }
  return users;
}

platform::Result<cloud::ACL> readRule(const Json& json) {
  const auto user = json.getString("user");
  const auto permission = json.getString("permission");
  if (!user || !permission) return Error{"wants rules with the texts \"user\" and \"permission\""};
  return cloud::ACL(*user, *permission);
}

// Kinds that need no strict JSON return from within the switch; Json, Users and Acl leave it to
// share the parse below. Error texts are worded to follow the parameter's name, which readArgs()
// puts in front.
platform::Result<ArgValue> readOne(const Param& param, const std::string& word, std::istream& input,
                                   const SecretSink& secrets) {
  switch (param.kind) {
    case ArgKind::Text:
      return ArgValue(word);
    case ArgKind::Password: {
      // Only "-" has a special meaning for a password, so one that starts with "@" is taken as
      // typed and not as a file name.
      if (word != "-") return ArgValue(word);
      auto secret = readSecret(word, input);
      if (!secret) return secret.error();
      if (secrets) secrets(*secret);
      return ArgValue(std::move(*secret));
    }
    case ArgKind::Secret: {
      auto secret = readSecret(word, input);
      if (!secret) return secret.error();
      if (secrets) secrets(*secret);
      return ArgValue(std::move(*secret));
    }
    case ArgKind::Number: {
      auto number = readNumber(word);
      if (!number) return number.error();
      return ArgValue(*number);
    }
    case ArgKind::Value: {
      // Text that does not parse becomes a JSON string: 12 is stored as a number, and red as
      // "red". To store the text 12, the word itself must carry the JSON quotes.
      auto json = platform::parseJson(word);
      return ArgValue(json ? std::move(*json) : Json(word));
    }
    case ArgKind::Json:
    case ArgKind::Users:
    case ArgKind::Acl:
      break;
  }
  auto json = platform::parseJson(word);
  if (!json) return Error{"is not JSON: " + json.error().message};
  if (param.kind == ArgKind::Json) return ArgValue(std::move(*json));
  if (param.kind == ArgKind::Users) {
    auto users = readUsers(*json);
    if (!users) return users.error();
    return ArgValue(std::move(*users));
  }
  std::vector<cloud::ACL> rules;
  if (json->isArray()) {
    for (const auto& item : json->asArray()) {
      auto rule = readRule(item);
      if (!rule) return rule.error();
      rules.push_back(std::move(*rule));
    }
    // One rule in a list is still a list; a lone object is kept apart below.
    return ArgValue(std::move(rules));
  }
  auto rule = readRule(*json);
  if (!rule) return rule.error();
  // Kept as a JSON object so that Args::acl() can tell a lone rule from a list of one. Both
  // members exist because readRule() refuses a rule without them.
  return ArgValue(Json(Json::Object{{"user", Json(*rule->getUser())},
                                    {"permission", Json(*rule->getPermission())}}));
}

}  // namespace

// Gives nothing when the value is of another kind. An index past the end makes at() throw, here
// and in the other accessors.
cloud::Text Args::text(std::size_t i) const {
  if (const auto* s = std::get_if<std::string>(&values_.at(i))) return *s;
  return std::nullopt;
}

std::optional<double> Args::number(std::size_t i) const {
  if (const auto* n = std::get_if<double>(&values_.at(i))) return *n;
  return std::nullopt;
}

const Json& Args::json(std::size_t i) const {
  // Static, because the function returns a reference that must stay valid after it ends.
  static const Json kNull;
  if (const auto* j = std::get_if<Json>(&values_.at(i))) return *j;
  return kNull;
}

// A value of another kind looks the same as an empty list here.
const std::vector<std::string>& Args::users(std::size_t i) const {
  static const std::vector<std::string> kNone;
  if (const auto* u = std::get_if<std::vector<std::string>>(&values_.at(i))) return *u;
  return kNone;
}

std::variant<cloud::ACL, std::vector<cloud::ACL>> Args::acl(std::size_t i) const {
  if (const auto* list = std::get_if<std::vector<cloud::ACL>>(&values_.at(i))) return *list;
  // A lone rule is kept as its JSON object (see readOne).
  const Json& rule = json(i);
  return cloud::ACL(rule.getString("user").value_or(""), rule.getString("permission").value_or(""));
}

std::string describe(const Operation& operation) {
  return describe(operation.name, operation.args);
}

// Optional parameters are put in brackets: a number called score reads "score:number" when
// required and "[score:number]" when optional.
std::string describe(std::string_view name, const std::vector<Param>& args) {
  std::string line(name);
  for (const auto& arg : args) {
    const std::string word = std::string(arg.name) + kindHint(arg.kind);
    line += arg.optional ? " [" + word + "]" : " " + word;
  }
  return line;
}

std::string describe(const ServiceTable& service) {
  std::string text = "orvane-cli " + std::string(service.name) + ": " +
                     std::string(service.summary) + "\n\noperations:\n";
  for (const auto& operation : service.operations) text += "  " + describe(operation) + "\n";
  text +=
      "\nArguments are words: a text as typed, a number, or JSON text (quote it for the shell).\n"
      "A password may be \"-\" to read it from standard input; a token is never typed: \"-\"\n"
      "reads it from standard input, @FILE from a file.\n";
  return text;
}

// The result points into the table, so serviceTables() has to return storage that outlives its
// use; null means no such name.
const ServiceTable* findService(std::string_view name) {
  for (const auto& table : serviceTables()) {
    if (table.name == name) return &table;
  }
  return nullptr;
}

const Operation* findOperation(const ServiceTable& service, std::string_view name) {
  for (const auto& operation : service.operations) {
    if (operation.name == name) return &operation;
  }
  return nullptr;
}

platform::Result<std::string> readSecret(std::string_view word, std::istream& input) {
  std::string line;
  if (word == "-") {
    if (!std::getline(input, line)) return Error{"finds no line on standard input"};
    return trimLine(line);
  }
  // The size test sends a bare "@", which names no file, on to the refusal below.
  if (word.size() > 1 && word.front() == '@') {
    std::ifstream file{std::string(word.substr(1))};
    if (!file || !std::getline(file, line)) {
      return Error{"cannot be read from " + std::string(word.substr(1))};
    }
    return trimLine(line);
  }
  // The message leaves out the word itself, since it may be the secret.
  return Error{"is never taken from the command line: give - (standard input) or @FILE"};
}

// Words are matched to parameters by position, so optional parameters must come last. With two
// required and one optional, two or three words are accepted. Conversion runs from left to right
// and stops at the first error; two "-" arguments take successive lines of the input.
platform::Result<Args> readArgs(std::string_view name, const std::vector<Param>& params,
                                const std::vector<std::string>& words, std::istream& input,
                                const SecretSink& secrets) {
  std::size_t required = 0;
  for (const auto& arg : params) required += arg.optional ? 0 : 1;
  if (words.size() < required || words.size() > params.size()) {
    return Error{"usage: " + describe(name, params)};
  }
  std::vector<ArgValue> values;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Param& param = params[i];
    if (i >= words.size()) {
      // An omitted parameter still takes a place, so the indexes of Args match those of params.
      values.emplace_back();
      continue;
    }
    auto value = readOne(param, words[i], input, secrets);
    if (!value) return Error{std::string(param.name) + " " + value.error().message};
    values.push_back(std::move(*value));
  }
  return Args(std::move(values));
}

}  // namespace orvane_cli
