// Two users chat in the lobby of a room server: ann says hello, bob answers,
// and each prints what they heard. Both clients run in this one program, each
// polled once a turn of the loop, as a game polls its client once a frame.
//
//   tablehockey-chat HOST PORT KEYS_FILE
//
// KEYS_FILE holds the API key on its first line and the secret key on its
// second (the pair the room server was started with). Exits 0 once both have
// heard each other, 1 on a refusal or after 30 s.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "room_client/RellixClient.h"

namespace {

using Code = room::RellixResponseResultCode;
using Text = std::optional<std::string>;
using Value = std::optional<platform::Json>;

struct Keys {
  std::string apiKey;
  std::string secretKey;
};

std::optional<Keys> readKeys(const std::string& path) {
  std::ifstream in(path);
  Keys keys;
  if (!std::getline(in, keys.apiKey) || !std::getline(in, keys.secretKey)) return std::nullopt;
  if (keys.apiKey.empty() || keys.secretKey.empty()) return std::nullopt;
  return keys;
}

// One user: connects, joins and subscribes to the lobby, then says `greeting`
// to the lobby when told to, and answers the first chat of someone else with
// `answer` (when it has one).
struct User {
  User(std::string name, const Keys& keys, const std::string& host, std::uint16_t port)
      : name(std::move(name)) {
    client.initialize(keys.apiKey, keys.secretKey, host);  // a host given: no lookup
    client.config().rellix_port = port;
    client.addRequestListener(room::name::onConnectDone, [this](Code code) {
      if (code == Code::SUCCESS) {
        client.joinLobby();
      } else {
        fail("could not connect", code);
      }
    });
    client.addRequestListener(room::name::onJoinLobbyDone, [this](Code code) {
      if (code == Code::SUCCESS) {
        client.subscribeLobby();
      } else {
        fail("could not join the lobby", code);
      }
    });
    client.addRequestListener(room::name::onSubscribeLobbyDone, [this](Code code) {
      if (code == Code::SUCCESS) {
        inLobby = true;
      } else {
        fail("could not subscribe to the lobby", code);
      }
    });
    client.addRequestListener(room::name::onSendChatDone, [this](Code code) {
      if (code != Code::SUCCESS) fail("could not send a chat", code);
    });
    client.addNotificationListener(
        room::name::onChatReceived,
        [this](const Text& sender, const Text& chat, const Value&, bool isLobby) {
          if (!sender || *sender == this->name) return;  // our own chat, echoed
          std::cout << this->name << " heard " << *sender << (isLobby ? " in the lobby" : "")
                    << ": " << chat.value_or("") << std::endl;
          heard = true;
          if (!answer.empty()) client.sendChat(answer);
        });
    client.addRequestListener(room::name::onDisconnectDone, [this](Code) { signedOut = true; });
    client.connectWithUserName(this->name);
  }

  void fail(const char* what, Code code) {
    std::cout << name << " " << what << ": " << room::describe(code) << std::endl;
    failed = true;
  }

  std::string name;
  std::string answer;
  room::RellixClient client;
  bool inLobby = false;
  bool heard = false;
  bool signedOut = false;
  bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tablehockey-chat HOST PORT KEYS_FILE\n";
    return 2;
  }
  const std::string host = argv[1];
  const int port = std::atoi(argv[2]);
  const std::optional<Keys> keys = readKeys(argv[3]);
  if (port <= 0 || port > 65535 || !keys) {
    std::cerr << "tablehockey-chat: a port 1..65535 and a file with two keys, please\n";
    return 2;
  }

  User ann("ann", *keys, host, static_cast<std::uint16_t>(port));
  User bob("bob", *keys, host, static_cast<std::uint16_t>(port));
  bob.answer = "hello ann";
  bool greeted = false;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto step = [&] {
    ann.client.Loop();
    bob.client.Loop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  while (!(ann.heard && bob.heard) && !ann.failed && !bob.failed &&
         std::chrono::steady_clock::now() < deadline) {
    if (!greeted && ann.inLobby && bob.inLobby) {
      ann.client.sendChat("hello bob");
      greeted = true;
    }
    step();
  }
  const bool talked = ann.heard && bob.heard;
  if (!talked && !ann.failed && !bob.failed) std::cout << "no answer within 30 s" << std::endl;

  ann.client.disconnect();
  bob.client.disconnect();
  const auto signOutDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(ann.signedOut && bob.signedOut) && std::chrono::steady_clock::now() < signOutDeadline) {
    step();
  }
  return talked ? 0 : 1;
}
