// rellix-cli: connects to a room server with a user name, runs the commands
// typed on standard input, and prints every response and notification as one
// line. Standard input is polled without blocking inside the loop, like a game
// frame; see --help.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/json.h"
#include "room_client/RellixClient.h"
#include "settings/RellixSettings.h"

namespace {

using platform::Json;
using room::RellixClient;
using room::RellixConnectionState;
using Code = room::RellixResponseResultCode;
using Text = std::optional<std::string>;
using Value = std::optional<Json>;

constexpr const char* kHelp = R"(usage: rellix-cli --user NAME [options]

Connects to a room server, runs commands read from standard input (one per
line) and prints every listener call as one line: the listener's name and its
arguments, texts as JSON strings, absent values as null.

options:
  --user NAME              user name (at most 25 bytes)
  --server HOST:PORT       connect to this room server directly
  --lookup HOST:PORT       ask this lookup service for the room server
                           (default: the build's lookup host and port)
  --port PORT              room server port used after a lookup
  --geo REGION             region hint for the lookup
  --api-key KEY            application key (default: the build's)
  --secret-key-file PATH   read the secret key from a file (default: the build's)
  --recovery SECONDS       recovery allowance announced to the server (default 0)
  --create NAME            once connected, create a room, join and subscribe it
  --join ROOM              once connected, join ROOM and subscribe it
  --udp                    open the UDP path once connected
  --linger SECONDS         after standard input ends, keep running this long (default 1)
  --trace                  turn on the client's trace lines
  --help                   this text

commands (sent once connected; earlier lines wait):
  peers TEXT        update-peers text to the room (TCP)
  udppeers TEXT     update-peers text by UDP (after --udp or "udp")
  pm USER TEXT      private chat
  chat TEXT         chat to the room or lobby
  create NAME [MAX] create a room (then join and subscribe it)
  join ROOM         join a room (then subscribe it)
  subscribe ROOM | unsubscribe ROOM | leave ROOM | delete ROOM | info ROOM
  lobby             join and subscribe the lobby
  rooms | users     list rooms or online users
  user NAME         live information of a user
  udp               open the UDP path
  recover           recover the last session
  disconnect        sign out
  quit              sign out and exit

exit status: 0 on a normal end, 1 when the connection failed, 2 on bad usage.
)";

// Set by the signal handler and tested at the top of each pass of Cli::run(). volatile
// sig_atomic_t is the kind of object a handler may write; the handler does nothing more, so the
// loop ends normally and main() can still restore standard input.
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) {
  gStop = 1;
}

// Escapes the text as a JSON string, so a newline inside a chat message becomes \n and cannot
// split the event over two output lines.
std::string quoted(std::string_view text) {
  std::string out;
  platform::appendJsonString(out, text);
  return out;
}
// The show() overloads turn one listener argument into text, and print() picks among them by the
// argument's type. A text that is present keeps its quotes, so the text null prints as "null" in
// quotes and an absent one as bare null.
std::string show(const Text& t) {
  return t ? quoted(*t) : "null";
}
std::string show(const Value& v) {
  return v ? platform::writeJson(*v) : "null";
}
std::string show(Code c) {
  return room::describe(c);
}
// Passing a const char* to show() would land here, because pointer to bool is a standard
// conversion and beats building an optional string. Pass literals to print() as Text.
std::string show(bool b) {
  return b ? "true" : "false";
}
std::string show(const std::optional<double>& n) {
  return n ? platform::writeJson(Json(*n)) : "null";
}
std::string show(const std::optional<Json::Object>& o) {
  return o ? platform::writeJson(Json(*o)) : "null";
}
std::string show(const std::optional<std::vector<std::string>>& list) {
  if (!list) return "null";
  Json array = Json::array();
  for (const auto& s : *list) array.push_back(Json(s));
  return platform::writeJson(array);
}
std::string show(const std::optional<std::vector<Json>>& list) {
  return list ? platform::writeJson(Json(Json::Array(*list))) : "null";
}
// "users" is written even when the table is empty; the other keys appear only when their field is
// set, so a missing key means the value was absent, not null.
std::string show(const std::optional<room::LiveRoomInfo>& info) {
  if (!info) return "null";
  Json o = Json::object();
  Json users = Json::array();
  for (const auto& u : info->joinedUsersTable) users.push_back(Json(u));
  o["users"] = users;
  if (info->id) o["id"] = *info->id;
  if (info->name) o["name"] = Json(*info->name);
  if (info->maxUsers) o["maxUsers"] = Json(*info->maxUsers);
  if (info->owner) o["owner"] = Json(*info->owner);
  if (info->customData) o["data"] = *info->customData;
  if (info->propertyTable) o["properties"] = Json(*info->propertyTable);
  if (info->lockTable) o["locks"] = Json(*info->lockTable);
  return platform::writeJson(o);
}

// The fold runs left to right and puts one space before each argument, so a code followed by an
// absent id prints as the name, the code's description and null.
template <typename... A>
void print(std::string_view name, const A&... args) {
  std::string line(name);
  ((line += " " + show(args)), ...);
  std::cout << line << std::endl;  // one line per event, flushed for pipes
}

// Splits at the last colon, so "::1:80" gives host "::1" and port 80. An empty host, an empty port
// and ports outside 1 to 65535 are refused. The outputs are written only after every check has
// passed, so a false result leaves the caller's host and port as they were.
bool splitHostPort(const std::string& text, std::string& host, std::uint16_t& port) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  // The whole rest is the number: "80x" or " 80" is no port.
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  // Parsed as int so that 65536 is seen as out of range; read straight into 16 bits it could not
  // be compared with the limit. Longer numbers that overflow int come back as an error from
  // from_chars.
  int p = 0;
  const auto [end, error] = std::from_chars(first, last, p);
  if (error != std::errc{} || end != last || p <= 0 || p > 65535) return false;
  host = text.substr(0, colon);
  port = static_cast<std::uint16_t>(p);
  return true;
}

// Filled by main() from the command line, then moved into Cli; main() must not use it after that.
struct Options {
  std::string user;
  // Tells a missing --user from one given with an empty name, which user alone cannot do.
  bool haveUser = false;
  // The key pair, the room server and its lookup service: the build settings
  // unless the command line says otherwise.
  room::RellixConfig config = settings::rellixConfig();
  std::optional<std::string> server;  // --server: its host, used as it is (no lookup)
  // From --port. Kept apart from config so that run() can apply it last: with both --server h:1000
  // and --port 2000 the port is 2000, whichever option came first.
  std::optional<std::uint16_t> port;
  std::string geo;
  int recovery = 0;
  std::optional<std::string> create;
  std::optional<std::string> join;
  bool udp = false;
  double lingerSeconds = 1;
  bool trace = false;
};

// Returns the bad-usage exit status, so main() can report and leave in one return statement.
int usage(const std::string& message) {
  std::cerr << "rellix-cli: " << message << "\n(see rellix-cli --help)\n";
  return 2;
}

// Holds the client and the flags through which listeners and commands steer run(): they only set
// flags or send requests, and the loop decides when to stop.
class Cli {
 public:
  explicit Cli(Options options) : options_(std::move(options)), client_(options_.config) {}

  int run();

 private:
  void registerListeners();
  void command(const std::string& line);
  void readInput();

  // Must stay declared before client_. Members are built in declaration order, and client_ is
  // constructed from options_.config after the constructor's parameter has been moved from.
  Options options_;
  RellixClient client_;
  // Bytes read but not yet split into lines; between calls it holds at most an unfinished line.
  std::string input_;
  std::vector<std::string> waiting_;  // commands typed before the connection was up
  // Set at end of file or on a read error. From then on run() gives poll() zero descriptors: a
  // descriptor at end of file reports ready at once, so the loop would spin instead of sleeping
  // its 1 ms.
  bool inputEnded_ = false;
  bool quitting_ = false;
  // Set by the first successful connect and not cleared again. It separates a failed start, which
  // ends the program, from trouble later in the session.
  bool everConnected_ = false;
  // Becomes exit status 1. Set when the first connect is refused or when run() gives up waiting
  // for it.
  bool failed_ = false;
  bool signedOut_ = false;
};

// Run once, before connecting. Several handlers capture this, so the Cli object must stay at the
// same address afterwards; do not copy or move it.
void Cli::registerListeners() {
  auto& c = client_;
  (void)c.addRequestListener("onConnectDone", [this](Code code) {
    print("onConnectDone", code);
    if (code != Code::SUCCESS) {
      // Only a failure before any success is final. Later failures are printed and the loop goes
      // on.
      if (!everConnected_) failed_ = true;
      return;
    }
    // The --create, --join and --udp steps belong to the first connect only; repeating them on a
    // later success would create a second room.
    const bool first = !everConnected_;
    everConnected_ = true;
    if (!first) return;
    if (options_.create) client_.createRoom(*options_.create, options_.user, 2);
    if (options_.join) client_.joinRoom(Json(*options_.join));
    if (options_.udp) client_.initUDP();
  });
  (void)c.addRequestListener("onDisconnectDone", [this](Code code) {
    print("onDisconnectDone", code);
    signedOut_ = true;
  });
  // Events that carry only a result code share one handler body. Each handler owns a copy of its
  // name, since the loop variable is gone by the time it is called.
  for (const char* name :
       {"onInitUDPDone", "onJoinLobbyDone", "onLeaveLobbyDone", "onSubscribeLobbyDone",
        "onUnsubscribeLobbyDone", "onSendChatDone", "onSendPrivateChatDone",
        "onSendUpdatePeersDone", "onLockPropertiesDone", "onUnlockPropertiesDone", "onSendMoveDone",
        "onStartGameDone", "onStopGameDone"}) {
    (void)c.addRequestListener(name, [n = std::string(name)](Code code) { print(n, code); });
  }
  (void)c.addRequestListener("onJoinRoomDone", [this](Code code, const Value& id) {
    print("onJoinRoomDone", code, id);
    // Subscribing waits for the join's answer and uses the id it brings. This serves --join, the
    // join command and the join that follows a create.
    if (code == Code::SUCCESS && id) client_.subscribeRoom(*id);
  });
  for (const char* name :
       {"onSubscribeRoomDone", "onUnsubscribeRoomDone", "onLeaveRoomDone", "onDeleteRoomDone"}) {
    (void)c.addRequestListener(
        name, [n = std::string(name)](Code code, const Value& id) { print(n, code, id); });
  }
  (void)c.addRequestListener("onCreateRoomDone", [this](Code code, const Value& id, const Text& n) {
    print("onCreateRoomDone", code, id, n);
    // Next link of the chain: "create den 4" prints onCreateRoomDone, then onJoinRoomDone, then
    // onSubscribeRoomDone, as each success sends the following request.
    if (code == Code::SUCCESS && id) client_.joinRoom(*id);
  });
  for (const char* name : {"onGetAllRoomsDone", "onGetOnlineUsersDone"}) {
    (void)c.addRequestListener(
        name, [n = std::string(name)](Code code, const std::optional<std::vector<std::string>>& l) {
          print(n, code, l);
        });
  }
  for (const char* name : {"onGetLiveUserInfoDone", "onSetCustomUserDataDone"}) {
    (void)c.addRequestListener(
        name, [n = std::string(name)](Code code, const Text& user, const Value& custom,
                                      const Value& location, bool lobby) {
          print(n, code, user, custom, location, lobby);
        });
  }
  for (const char* name : {"onGetLiveRoomInfoDone", "onGetLiveLobbyInfoDone",
                           "onSetCustomRoomDataDone", "onUpdateRoomProperties"}) {
    (void)c.addRequestListener(
        name, [n = std::string(name)](Code code, const std::optional<room::LiveRoomInfo>& info) {
          print(n, code, info);
        });
  }
  for (const char* name : {"onGetMatchedRoomsDone", "onGetMoveHistoryDone"}) {
    (void)c.addRequestListener(
        name, [n = std::string(name)](Code code, const std::optional<std::vector<Json>>& l) {
          print(n, code, l);
        });
  }
  (void)c.addNotificationListener("onUpdatePeersReceived", [](std::string_view bytes) {
    // Written without print() because no show() overload takes a string_view directly; quoted()
    // does.
    std::cout << "onUpdatePeersReceived " << quoted(bytes) << std::endl;
  });
  (void)c.addNotificationListener("onChatReceived",
                                  [](const Text& s, const Text& t, const Value& id, bool lobby) {
                                    print("onChatReceived", s, t, id, lobby);
                                  });
  (void)c.addNotificationListener("onPrivateChatReceived", [](const Text& s, const Text& t) {
    print("onPrivateChatReceived", s, t);
  });
  for (const char* name : {"onUserJoinedRoom", "onUserLeftRoom", "onGameStopped"}) {
    (void)c.addNotificationListener(
        name, [n = std::string(name)](const Text& u, const Value& id) { print(n, u, id); });
  }
  for (const char* name : {"onUserJoinedLobby", "onUserLeftLobby"}) {
    (void)c.addNotificationListener(name, [n = std::string(name)](const Text& u) { print(n, u); });
  }
  (void)c.addNotificationListener(
      "onRoomCreated", [](const Value& id, const Text& n, const std::optional<double>& m) {
        print("onRoomCreated", id, n, m);
      });
  (void)c.addNotificationListener(
      "onRoomDeleted", [](const Value& id, const Text& n) { print("onRoomDeleted", id, n); });
  (void)c.addNotificationListener("onGameStarted",
                                  [](const Text& s, const Value& id, const Value& next) {
                                    print("onGameStarted", s, id, next);
                                  });
  (void)c.addNotificationListener(
      "onMoveCompleted", [](const Text& s, const Value& id, const Value& next, const Value& m) {
        print("onMoveCompleted", s, id, next, m);
      });
  (void)c.addNotificationListener(
      "onUserChangedRoomProperty",
      [](const Text& s, const Value& id, const std::optional<Json::Object>& p,
         const std::optional<Json::Object>& l) {
        print("onUserChangedRoomProperty", s, id, p, l);
      });
}

// Runs one input line. quit, disconnect and recover act in any connection state; every other verb
// is queued until the client is connected.
void Cli::command(const std::string& line) {
  const auto space = line.find(' ');
  // Without a space, find() gives npos and substr() returns the whole line. "pm bob hi there"
  // gives verb "pm" and rest "bob hi there", which the pm branch splits again at its first space,
  // so the text keeps its own spaces.
  const std::string verb = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  // Skips empty lines and also lines that begin with a space, whose verb is empty.
  if (verb.empty()) return;
  if (verb == "quit") {
    quitting_ = true;
    client_.disconnect();
    return;
  }
  if (verb == "disconnect") return client_.disconnect();
  if (verb == "recover") return client_.recoverConnection();
  // The check comes before the verb is recognised, so a mistyped command is queued too and
  // reported only when run() replays it.
  if (client_.connectionState() != RellixConnectionState::CONNECTED) {
    waiting_.push_back(line);  // sent once the connection is up
    return;
  }
  if (verb == "peers") return client_.sendUpdatePeers(rest);
  if (verb == "udppeers") return client_.sendUDPUpdatePeers(rest);
  if (verb == "chat") return client_.sendChat(rest);
  if (verb == "pm") {
    const auto split = rest.find(' ');
    if (split == std::string::npos) {
      std::cerr << "rellix-cli: pm USER TEXT\n";
      return;
    }
    return client_.sendPrivateChat(rest.substr(0, split), rest.substr(split + 1));
  }
  if (verb == "create") {
    std::istringstream words(rest);
    std::string name;
    int max = 2;
    // The name is a single word here. "create den" leaves max at 2; "create den abc" fails to
    // parse and sets max to 0, which the next line turns back into 2; "create den 5" passes 5.
    words >> name >> max;
    return client_.createRoom(name, options_.user, max > 0 ? max : 2);
  }
  // The id is wrapped as a JSON string, not parsed: "join 42" sends the text "42", not a number.
  // The other room commands do the same.
  if (verb == "join") return client_.joinRoom(Json(rest));
  if (verb == "subscribe") return client_.subscribeRoom(Json(rest));
  if (verb == "unsubscribe") return client_.unsubscribeRoom(Json(rest));
  if (verb == "leave") return client_.leaveRoom(Json(rest));
  if (verb == "delete") return client_.deleteRoom(Json(rest));
  if (verb == "info") return client_.getLiveRoomInfo(Json(rest));
  if (verb == "lobby") {
    // Both requests go out back to back; unlike rooms, the subscribe does not wait for the join's
    // answer.
    client_.joinLobby();
    client_.subscribeLobby();
    return;
  }
  if (verb == "rooms") return client_.getAllRooms();
  if (verb == "users") return client_.getOnlineUsers();
  if (verb == "user") return client_.getLiveUserInfo(rest);
  if (verb == "udp") return client_.initUDP();
  std::cerr << "rellix-cli: unknown command \"" << verb << "\"\n";
}

// Takes everything standard input has ready, then runs each complete line. An unfinished line
// stays in input_ for a later frame.
void Cli::readInput() {
  if (inputEnded_) return;
  char buffer[4096];
  for (;;) {
    // Relies on the O_NONBLOCK that main() sets. On a blocking descriptor the second read would
    // wait for more typing and hold up client_.Loop().
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
      input_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      inputEnded_ = true;
      // Lets the split below treat the rest as a complete line. If the input already ended in a
      // newline and was read in this same call, the extra one can only yield an empty line, which
      // command() ignores.
      if (!input_.empty()) input_.push_back('\n');  // a last line without its newline
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      // A real read error ends the input as well, but an unfinished line is then not run. "Nothing
      // ready" and an interrupted read are not errors: the next frame tries again.
      inputEnded_ = true;
    }
    break;
  }
  std::size_t newline;
  while ((newline = input_.find('\n')) != std::string::npos) {
    std::string line = input_.substr(0, newline);
    input_.erase(0, newline + 1);
    // Accepts input with CRLF line ends; otherwise "rooms" would arrive with a trailing carriage
    // return and be unknown.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    command(line);
  }
}

// Configures the client, registers the listeners before connecting so that the first result finds
// its handler, then loops until a signal, a failed start or a finished sign-out. A stop by signal
// returns 0 unless failed_ is set.
int Cli::run() {
  client_.initialize(options_.config.apiKey, options_.config.secretKey, options_.server);
  if (options_.port) client_.config().rellix_port = *options_.port;
  if (!options_.geo.empty()) client_.setGeo(options_.geo);
  client_.setRecoveryAllowance(options_.recovery);
  client_.enableTrace(options_.trace);
  registerListeners();
  client_.connectWithUserName(options_.user);

  using Clock = std::chrono::steady_clock;
  // The three deadlines are each set once: endAt closes the linger time, quitDeadline limits the
  // wait for the sign-out, giveUpAt limits the wait for a first connection. A steady clock keeps
  // them unaffected by changes of the system time.
  std::optional<Clock::time_point> endAt;
  std::optional<Clock::time_point> quitDeadline;
  std::optional<Clock::time_point> giveUpAt;
  while (!gStop) {
    client_.Loop();
    if (client_.connectionState() == RellixConnectionState::CONNECTED && !waiting_.empty()) {
      // The queue is moved out first because command() pushes a line back if the connection drops
      // during the replay, which would invalidate a loop over waiting_ itself. Replaying before
      // readInput() keeps older lines ahead of new ones.
      auto lines = std::move(waiting_);
      waiting_.clear();
      for (const auto& line : lines) command(line);
    }
    readInput();
    if (failed_) break;
    if (inputEnded_ && !everConnected_) {
      // The ten seconds count from the end of input, not from the start: while standard input is
      // open, the program keeps waiting for a connection.
      if (!giveUpAt) giveUpAt = Clock::now() + std::chrono::seconds(10);
      if (Clock::now() > *giveUpAt) {
        std::cerr << "rellix-cli: no connection after 10 seconds\n";
        failed_ = true;
        break;
      }
    }
    // Linger starts only once input has ended, a connection has been made and no line is waiting.
    // If input ends at 0 s, the connection comes up at 3 s and linger is 1, the end is at about 4
    // s.
    if (inputEnded_ && waiting_.empty() && everConnected_ && !endAt) {
      // Seconds are held as double so that 0.5 works; the cast is needed because the clock counts
      // in whole ticks.
      endAt = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(options_.lingerSeconds));
    }
    if (quitting_ && !quitDeadline) quitDeadline = Clock::now() + std::chrono::seconds(2);
    // Leaves on whichever comes first: the sign-out's answer, two seconds, or a disconnected
    // state. A server that does not answer therefore cannot keep the program running.
    if (quitting_ && (signedOut_ || Clock::now() > *quitDeadline ||
                      client_.connectionState() == RellixConnectionState::DISCONNECTED)) {
      break;
    }
    if (endAt && Clock::now() > *endAt && waiting_.empty() && !quitting_) {
      // Takes the same path as the quit command, so the loop runs on until the sign-out ends or
      // times out.
      quitting_ = true;
      client_.disconnect();
    }
    // The frame's wait: for typed input, at most 1 ms.
    pollfd in{STDIN_FILENO, POLLIN, 0};
    (void)::poll(&in, inputEnded_ ? 0 : 1, 1);
  }
  return failed_ ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the following argument and moves i past it. It is called after the option name has
    // matched, so an option that comes last without its value falls through to the "unknown or
    // incomplete" error. The value is not inspected: "--user --udp" makes the name "--udp".
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::cout << kHelp;
      return 0;
    } else if (a == "--user" && value(v)) {
      options.user = v;
      options.haveUser = true;
    } else if (a == "--server" && value(v)) {
      std::string host;
      // The port goes straight into config while the host is kept in server, which run() hands to
      // initialize().
      if (!splitHostPort(v, host, options.config.rellix_port))
        return usage("--server wants HOST:PORT");
      options.server = host;
    } else if (a == "--lookup" && value(v)) {
      if (!splitHostPort(v, options.config.lookup_host, options.config.lookup_port)) {
        return usage("--lookup wants HOST:PORT");
      }
    } else if (a == "--port" && value(v)) {
      std::string host;
      std::uint16_t port = 0;
      // The "x:" stands in for a host, so --port gets the same number and range checks: "8080" is
      // parsed as "x:8080".
      if (!splitHostPort("x:" + v, host, port)) return usage("--port wants a port number");
      options.port = port;
    } else if (a == "--geo" && value(v)) {
      options.geo = v;
    } else if (a == "--api-key" && value(v)) {
      options.config.apiKey = v;
    } else if (a == "--secret-key-file" && value(v)) {
      std::ifstream file(v);
      // Only the first line is the key, without its newline. An empty file makes getline() fail
      // and is reported like an unreadable one.
      if (!file || !std::getline(file, options.config.secretKey)) return usage("cannot read " + v);
    } else if (a == "--recovery" && value(v)) {
      // atoi gives 0 for text that does not start with a number, which equals the default.
      options.recovery = std::atoi(v.c_str());
    } else if (a == "--create" && value(v)) {
      options.create = v;
    } else if (a == "--join" && value(v)) {
      options.join = v;
    } else if (a == "--udp") {
      options.udp = true;
    } else if (a == "--linger" && value(v)) {
      options.lingerSeconds = std::atof(v.c_str());
    } else if (a == "--trace") {
      options.trace = true;
    } else {
      return usage("unknown or incomplete option " + a);
    }
  }
  if (!options.haveUser) return usage("--user NAME is required");
  if (!room::isUserNameValid(options.user)) return usage("the user name is over 25 bytes");

  // Standard input is read without blocking; its flags are restored on the way out.
  const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
  if (flags >= 0) ::fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  // Writing to a closed socket or pipe then fails with an error instead of killing the process
  // before the flags are restored.
  std::signal(SIGPIPE, SIG_IGN);
  // The temporary Cli, and the client in it, is destroyed at the end of this statement, before
  // standard input gets its flags back.
  const int status = Cli(std::move(options)).run();
  if (flags >= 0) ::fcntl(STDIN_FILENO, F_SETFL, flags);
  return status;
}
