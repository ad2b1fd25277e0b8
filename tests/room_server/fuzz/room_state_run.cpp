#include "fuzz/room_state_run.h"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/core/json.h"
#include "room_server/protocol.h"
#include "room_server/state.h"

namespace room_server::fuzz {
namespace {

constexpr std::size_t kClients = 4;
// The key pair of every run: long enough that a log line holding it is no accident.
constexpr std::string_view kRunApiKey = "fuzz-run-api-key-4c1d2a9e7b3f5068";
constexpr std::string_view kRunSecretKey = "fuzz-run-secret-key-9a8b7c6d5e4f3021";
constexpr std::int64_t kStartWallSeconds = 1'766'246'400;

[[noreturn]] void fail() {
  __builtin_trap();
}

std::uint32_t big32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// One message the state wrote, read with this file's own reader of the wire
// format: responses (kind 1) and notifications (kind 2), nothing else.
struct Written {
  std::uint8_t kind = 0;
  std::uint8_t type = 0;
  std::uint8_t result = 0;
  std::string payload;
};

// Takes the whole messages off the front of buffer; traps on a kind the server
// never writes or on a JSON payload that is not JSON.
template <typename Each>
void takeMessages(std::string& buffer, Each each) {
  std::size_t at = 0;
  for (;;) {
    std::string_view rest = std::string_view(buffer).substr(at);
    if (rest.empty()) break;
    Written m;
    m.kind = static_cast<std::uint8_t>(rest[0]);
    std::size_t header = 0;
    std::uint8_t payloadType = 0;
    std::uint32_t size = 0;
    if (m.kind == 1) {
      if (rest.size() < kResponseHeaderBytes) break;
      m.type = static_cast<std::uint8_t>(rest[1]);
      m.result = static_cast<std::uint8_t>(rest[2]);
      payloadType = static_cast<std::uint8_t>(rest[4]);
      size = big32(rest, 5);
      header = kResponseHeaderBytes;
    } else if (m.kind == 2) {
      if (rest.size() < kNotifyHeaderBytes) break;
      m.type = static_cast<std::uint8_t>(rest[1]);
      payloadType = static_cast<std::uint8_t>(rest[3]);
      size = big32(rest, 4);
      header = kNotifyHeaderBytes;
    } else {
      fail();
    }
    if (rest.size() - header < size) break;
    m.payload = std::string(rest.substr(header, size));
    if (payloadType == static_cast<std::uint8_t>(ContentType::Json) && !m.payload.empty() &&
        !platform::parseJson(m.payload)) {
      fail();
    }
    at += header + size;
    each(m);
  }
  buffer.erase(0, at);
}

struct Connection {
  std::size_t client = 0;
  bool open = true;
  bool clean = true;    // only whole requests were sent on it, so each must get its answer
  std::string unread;   // bytes sent by the client that the state has not used
  std::string written;  // bytes the state wrote that do not yet make a whole message
};

struct Client {
  ConnId conn = 0;  // 0: none
  std::uint32_t sessionId = 0;
  std::string user;
};

class Run final : public Output {
 public:
  Run() : state_(config(this), *this) {}

  void record(std::uint8_t op, std::string_view data) {
    const std::size_t client = op & 3;
    switch ((op >> 2) % 8) {
      case 0:
        sendRaw(client, data);
        break;
      case 1:
        if (!data.empty())
          sendRequest(client, static_cast<std::uint8_t>(data[0]), withRoomId(data.substr(1)));
        break;
      case 2:
        login(client, data);
        break;
      case 3:
        recover(client);
        break;
      case 4:
        drop(client);
        break;
      case 5:
        wait(data);
        break;
      case 6:
        datagram(client, data);
        break;
      default:
        sendRequest(client, static_cast<std::uint8_t>(RequestType::Signout), "");
        break;
    }
    checkCounts();
  }

  // Output: what the state asks of the network layer.
  void send(ConnId conn, std::string_view bytes) override {
    Connection& c = openConnection(conn);
    c.written.append(bytes);
    takeMessages(c.written, [&](const Written& m) { heard(c, m); });
  }
  void sendUdp(const platform::Endpoint&, std::string_view bytes) override {
    std::string copy(bytes);
    takeMessages(copy, [](const Written&) {});
    if (!copy.empty()) fail();  // a datagram holds whole messages
  }
  void close(ConnId conn) override {
    Connection& c = openConnection(conn);
    c.open = false;
    --open_;
  }

 private:
  // Every log line is written (and checked), none printed.
  static StateConfig config(Run* run = nullptr) {
    StateConfig c;
    c.apiKey = kRunApiKey;
    c.secretKey = kRunSecretKey;
    c.logLevel = LogLevel::Debug;
    // Small limits per call, so that a call that stops part-way is the common case.
    c.requestsPerCall = 3;
    c.deliveriesPerCall = 16;
    c.log = [run](std::string_view line) {
      if (run) run->logged(line);
    };
    std::uint64_t counter = 0;
    c.random = [counter]() mutable { return 0x9E3779B97F4A7C15ULL * ++counter; };
    return c;
  }

  Connection& openConnection(ConnId conn) {
    auto found = conns_.find(conn);
    if (found == conns_.end() || !found->second.open) fail();  // closed or never opened
    return found->second;
  }

  // What the state wrote to a connection: responses are counted for the check of
  // the request being handled, and session and room ids are learnt.
  void heard(const Connection& c, const Written& m) {
    if (m.kind != 1) {
      if (m.type == static_cast<std::uint8_t>(NotifyType::RoomCreated)) learnRoom(m.payload);
      return;
    }
    if (&c == handling_) {
      ++responses_;
      if (m.type != handlingType_) fail();
    }
    if (m.type == static_cast<std::uint8_t>(RequestType::Auth) && m.result == 0) {
      if (auto json = platform::parseJson(m.payload)) {
        if (auto id = json->getNumber("sessionid")) {
          clients_[c.client].sessionId = static_cast<std::uint32_t>(*id);
          sessionTexts_.insert(std::to_string(clients_[c.client].sessionId));
        }
      }
    }
    if (m.type == static_cast<std::uint8_t>(RequestType::CreateRoom)) learnRoom(m.payload);
  }

  // A log line never holds a key or a session id. The size a peer announced for
  // an oversized request is its own number and may by chance equal a session id,
  // so it is left out of the check.
  void logged(std::string_view line) const {
    if (line.find(kRunSecretKey) != std::string_view::npos ||
        line.find(kRunApiKey) != std::string_view::npos) {
      fail();
    }
    const std::string checked = withoutAnnouncedSize(line);
    for (const std::string& id : sessionTexts_) {
      if (checked.find(id) != std::string::npos) fail();
    }
  }

  static std::string withoutAnnouncedSize(std::string_view line) {
    std::string out(line);
    const std::size_t end = out.find(" bytes)");
    const std::size_t start = end == std::string::npos ? end : out.rfind('(', end);
    if (start != std::string::npos) out.erase(start, end - start);
    return out;
  }

  void learnRoom(const std::string& payload) {
    if (auto json = platform::parseJson(payload)) {
      if (auto id = json->getString("id")) roomId_ = *id;
    }
  }

  std::string withRoomId(std::string_view payload) const {
    std::string out;
    for (std::size_t i = 0; i < payload.size(); ++i) {
      if (payload[i] == '$' && i + 1 < payload.size() && payload[i + 1] == 'r') {
        out += roomId_;
        ++i;
      } else {
        out += payload[i];
      }
    }
    return out;
  }

  ConnId connect(std::size_t client) {
    const ConnId id = nextConn_++;
    conns_[id].client = client;
    ++open_;
    clients_[client].conn = id;
    state_.onConnect(id, platform::Endpoint{0x7F000001, static_cast<std::uint16_t>(40000 + id)},
                     now_);
    return id;
  }

  // The client's open connection, or a new one.
  ConnId connection(std::size_t client) {
    const ConnId id = clients_[client].conn;
    if (id != 0 && conns_[id].open) return id;
    return connect(client);
  }

  // Hands the connection's unread bytes over again while the state takes some, as
  // the loop does on later turns when a call stops at its limits.
  void feed(ConnId id, std::string_view bytes) {
    Connection& c = conns_[id];
    c.unread.append(bytes);
    while (c.open && !c.unread.empty()) {
      const std::string pending = c.unread;  // the state may write c meanwhile
      const std::size_t used = state_.onStreamBytes(id, pending, now_);
      if (used > pending.size()) fail();
      if (used == 0) break;
      if (c.open) c.unread.erase(0, used);
    }
  }

  void sendRaw(std::size_t client, std::string_view bytes) {
    const ConnId id = connection(client);
    conns_[id].clean = false;
    feed(id, bytes);
  }

  void sendRequest(std::size_t client, std::uint8_t type, std::string_view payload,
                   std::uint32_t headerSession = 0, ConnId id = 0) {
    if (id == 0) id = connection(client);
    Connection& c = conns_[id];
    const bool checked = c.clean;
    handling_ = checked ? &c : nullptr;
    handlingType_ = type;
    responses_ = 0;
    // Update-peers bytes are relayed as they are; everything else is JSON.
    const ContentType content = type == static_cast<std::uint8_t>(RequestType::UpdatePeers)
                                    ? ContentType::Binary
                                    : ContentType::Json;
    feed(id, encodeRequest(type, headerSession, payload, content));
    handling_ = nullptr;
    if (checked && conns_[id].open && responses_ != 1) fail();
  }

  std::string authPayload(const std::string& user, double recovery, double keepalive) {
    const StateConfig c = config();
    platform::Json auth = platform::Json::object();
    const std::string digits = std::to_string(now_.wallSeconds * 1000);
    auth["apiKey"] = c.apiKey;
    auth["keepalive"] = keepalive;
    auth["recoverytime"] = recovery;
    auth["signature"] = authSignature(c.apiKey, "v", user, digits, c.secretKey);
    auth["timeStamp"] = static_cast<double>(now_.wallSeconds * 1000);
    auth["user"] = user;
    auth["version"] = "v";
    return platform::writeJson(auth);
  }

  static std::uint8_t at(std::string_view data, std::size_t i) {
    return i < data.size() ? static_cast<std::uint8_t>(data[i]) : 0;
  }

  void login(std::size_t client, std::string_view data) {
    Client& k = clients_[client];
    k.user = "u" + std::to_string(at(data, 0) % 6);
    sendRequest(client, static_cast<std::uint8_t>(RequestType::Auth),
                authPayload(k.user, at(data, 1) % 32, at(data, 2) % 64));
  }

  void recover(std::size_t client) {
    Client& k = clients_[client];
    if (k.user.empty()) return;
    const std::uint32_t session = k.sessionId;
    const std::string payload = authPayload(k.user, 10, 6);
    sendRequest(client, static_cast<std::uint8_t>(RequestType::Auth), payload, session,
                connect(client));
  }

  void drop(std::size_t client) {
    const ConnId id = clients_[client].conn;
    if (id == 0 || !conns_[id].open) return;
    conns_[id].open = false;
    --open_;
    state_.onDisconnect(id, now_);
  }

  void wait(std::string_view data) {
    now_.ms += (at(data, 0) + 256.0 * at(data, 1)) * 10;
    now_.wallSeconds = kStartWallSeconds + static_cast<std::int64_t>(now_.ms / 1000);
    state_.tick(now_);
  }

  void datagram(std::size_t client, std::string_view data) {
    if (data.empty()) return;
    const auto type = static_cast<std::uint8_t>(data[0]);
    const std::uint32_t session = (at(data, 1) & 1) ? 0 : clients_[client].sessionId;
    const std::string_view payload = data.size() > 2 ? data.substr(2) : std::string_view();
    state_.onDatagram(platform::Endpoint{0x7F000001, static_cast<std::uint16_t>(50000 + client)},
                      encodeRequest(type, session, payload, ContentType::Binary), now_);
  }

  // Between records: the state's count of connections is what is open, and
  // every open connection has been written whole messages only.
  void checkCounts() {
    if (state_.connectionCount() != open_) fail();
    for (const auto& [id, c] : conns_) {
      if (c.open && !c.written.empty()) fail();
    }
  }

  std::map<ConnId, Connection> conns_;
  std::array<Client, kClients> clients_{};
  std::size_t open_ = 0;
  ConnId nextConn_ = 1;
  Now now_{1000, kStartWallSeconds + 1};
  std::string roomId_;
  std::set<std::string> sessionTexts_;
  const Connection* handling_ = nullptr;
  std::uint8_t handlingType_ = 0;
  std::size_t responses_ = 0;
  RoomState state_;  // last: destroyed first, while the rest is still there
};

}  // namespace

void roomStateRun(const std::uint8_t* data, std::size_t size) {
  Run run;
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t op = data[at++];
    const std::size_t length = at < size ? data[at++] : 0;
    const std::size_t take = std::min(length, size - at);
    run.record(op, std::string_view(reinterpret_cast<const char*>(data) + at, take));
    at += take;
  }
}

}  // namespace room_server::fuzz
