// orvane-cli's operation tables: one table per cloud service, each row an
// operation's own name, the kinds of its arguments and the call that runs it.
// The words of the command line are read into typed values by the row's
// argument kinds before anything is sent.
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cloud_client/JSONDocument.h"
#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/ResponseCallback.h"
#include "platform/core/json.h"
#include "platform/core/result.h"

namespace orvane_cli {

enum class ArgKind {
  Text,      // a text as typed
  Password,  // a text as typed, or "-": one line of standard input
  Secret,    // never typed: "-" reads one line of standard input, @FILE the file's first line
  Number,    // a decimal number
  Json,      // a JSON text (a document, a query, a profile)
  Value,     // a JSON value; a word that is not JSON is a text
  Users,     // a JSON array of user names
  Acl,       // a JSON access rule {"user":"bob","permission":"R"} or an array of rules
};

// One argument an operation takes: its name, its kind, and whether it may be left off.
struct Param {
  std::string_view name;
  ArgKind kind = ArgKind::Text;
  bool optional = false;  // may be left off at the end of the line (then absent)
};

// One argument as read: absent (an optional one left off), a text, a number,
// a JSON value, a list of names, or access rules.
using ArgValue = std::variant<std::monostate, std::string, double, platform::Json,
                              std::vector<std::string>, std::vector<cloud::ACL>>;

class Args {
 public:
  explicit Args(std::vector<ArgValue> values) : values_(std::move(values)) {}

  cloud::Text text(std::size_t i) const;
  std::optional<double> number(std::size_t i) const;
  const platform::Json& json(std::size_t i) const;
  const std::vector<std::string>& users(std::size_t i) const;
  // One rule stays one rule (sent as an object), a list stays a list.
  std::variant<cloud::ACL, std::vector<cloud::ACL>> acl(std::size_t i) const;

 private:
  std::vector<ArgValue> values_;
};

// Where each secret read from a file or standard input goes once read, so
// that no printed line can carry it.
using SecretSink = std::function<void(const std::string&)>;

struct Operation {
  std::string_view name;
  std::vector<Param> args;
  std::function<void(cloud::OrvaneAPI&, const Args&, const cloud::ResponseCallback&)> call;
};

struct ServiceTable {
  std::string_view name;     // the first word of the command line
  std::string_view summary;  // one line for --help
  std::vector<Operation> operations;
};

// Every service the tool runs, in the order --help lists them.
const std::vector<ServiceTable>& serviceTables();
const ServiceTable* findService(std::string_view name);
const Operation* findOperation(const ServiceTable& service, std::string_view name);

// "NAME ARG1 ARG2 [OPTIONAL]" with each argument's kind, for --help.
std::string describe(std::string_view name, const std::vector<Param>& args);
std::string describe(const Operation& operation);
// The list of a service's operations, for SERVICE --help.
std::string describe(const ServiceTable& service);

// Reads words by the operation's argument kinds; an error names the argument.
// Secrets read from files or input are handed to secrets as well.
platform::Result<Args> readArgs(std::string_view name, const std::vector<Param>& params,
                                const std::vector<std::string>& words, std::istream& input,
                                const SecretSink& secrets);

// A secret argument's text: "-" reads one line of input, @FILE the file's
// first line; any other word is refused (the error reads after the secret's name).
platform::Result<std::string> readSecret(std::string_view word, std::istream& input);

}  // namespace orvane_cli
