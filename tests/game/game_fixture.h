// A headless run of the game with a virtual clock and a documents folder of
// its own, and the local services (room server with its lookup, cloud
// service) in-process on free ports for the runs that go online.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "cloud_server/cloud_server.h"
#include "game/main.h"
#include "game/rellix_listeners.h"
#include "platform/core/trace.h"
#include "platform/headless/headless.h"
#include "room_client/RellixClient.h"
#include "room_server/server.h"
#include "settings/BuildSettings.h"
#include "settings/OrvaneSettings.h"
#include "settings/RellixSettings.h"

namespace gametest {

// Detail trace lines (every text received, key, touch phase) while it lives,
// as --log-level verbose turns them on.
struct DetailTraces {
  DetailTraces() { platform::setTraceDetail(true); }
  ~DetailTraces() { platform::setTraceDetail(false); }
  DetailTraces(const DetailTraces&) = delete;
  DetailTraces& operator=(const DetailTraces&) = delete;
};

// The role named as traces name it: "server" is the host, anything else the guest.
inline game::Side side(std::string_view name) {
  return name == "server" ? game::Side::Host : game::Side::Guest;
}

// Protected storage without a keyring daemon: the values live in a map that
// the test keeps across restarts of the game.
class MemoryCredentialStore final : public platform::engine::CredentialStore {
 public:
  explicit MemoryCredentialStore(std::shared_ptr<std::map<std::string, std::string>> values)
      : values_(std::move(values)) {}
  std::optional<std::string> load(const std::string& key) override {
    auto it = values_->find(key);
    if (it == values_->end()) return std::nullopt;
    return it->second;
  }
  bool save(const std::string& key, const std::string& value) override {
    (*values_)[key] = value;
    return true;
  }
  void remove(const std::string& key) override { values_->erase(key); }

 private:
  std::shared_ptr<std::map<std::string, std::string>> values_;
};

// What the game's executable hands the game when its command line names no service.
inline game::ServiceEndpoints buildEndpoints() {
  return {.room = settings::rellixConfig(), .cloud = settings::orvaneConfig()};
}

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("th-game-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The room server with its lookup service and the cloud service, each on its
// own thread and on free loopback ports, the accounts in a file of their own.
class LocalServices {
 public:
  LocalServices() {
    room_server::ServerOptions roomOptions;
    roomOptions.port = 0;
    roomOptions.lookupPort = 0;
    roomOptions.state.apiKey = settings::kApiKey;
    roomOptions.state.secretKey = settings::kSecretKey;
    // The server's loops log from their own threads: straight to standard error,
    // so that a test's trace sink hears the game alone, on the test's thread.
    roomOptions.state.log = [](std::string_view line) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    };
    room_ = std::make_unique<room_server::RoomServer>(roomOptions);
    auto started = room_->start();
    if (!started) ADD_FAILURE() << "room server: " << started.error().message;
    cloud_server::CloudServerConfig cloudConfig;
    cloudConfig.port = 0;
    cloudConfig.keys = {settings::kApiKey, settings::kSecretKey};
    cloudConfig.adminKey = settings::kAdminKey;
    cloudConfig.dbPath = (db_.path() / "cloud.db").string();
    cloudConfig.hasher.memoryKiB = cloud_server::PasswordHasher::kMinMemoryKiB;
    auto cloud = cloud_server::CloudServer::start(cloudConfig);
    if (!cloud) {
      ADD_FAILURE() << "cloud service: " << cloud.error().message;
    } else {
      cloud_ = std::move(*cloud);
    }
  }

  // Where a game finds these services.
  game::ServiceEndpoints endpoints() const {
    game::ServiceEndpoints e = buildEndpoints();
    e.room.lookup_host = "127.0.0.1";
    e.room.lookup_port = room_->lookupPort();
    e.room.rellix_port = room_->port();
    e.cloud.setLocalURL("http://", "127.0.0.1", cloud_ ? cloud_->port() : 0);
    return e;
  }
  room_server::RoomServer& room() { return *room_; }
  cloud_server::CloudServer& cloud() { return *cloud_; }

 private:
  class Dir {
   public:
    Dir() {
      static std::atomic<int> counter{0};
      path_ = std::filesystem::temp_directory_path() /
              ("th-services-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
      std::filesystem::create_directories(path_);
    }
    ~Dir() {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

   private:
    std::filesystem::path path_;
  };
  Dir db_;
  std::unique_ptr<room_server::RoomServer> room_;
  std::unique_ptr<cloud_server::CloudServer> cloud_;
};

struct RunOptions {
  std::filesystem::path documentsDir{};
  std::shared_ptr<std::map<std::string, std::string>> credentials{};  // null: remembers nothing
  // Another protected storage (the Secret Service); used when credentials is null.
  std::function<std::unique_ptr<platform::engine::CredentialStore>()> makeCredentials{};
  std::optional<std::uint64_t> seed = 1;
  std::string startScreen{};
  std::filesystem::path assetDir = settings::kAssetDir;
  // Online runs: the services to use (their virtual clock then starts at the
  // machine's time, which the services check signatures against).
  const LocalServices* services = nullptr;
};

// One run of the game: the device, then the game on it (destroyed in reverse).
class GameRun {
 public:
  static constexpr std::chrono::microseconds kOnlineFramePause{500};

  explicit GameRun(const RunOptions& options)
      : online_(options.services != nullptr),
        device_(config(options)),
        main_(std::make_unique<game::Main>(device_.engine())) {
    // The build settings unless the run goes online, as the game's executable does.
    game::MainOptions mainOptions{.startScreen = options.startScreen, .services = buildEndpoints()};
    if (options.services) mainOptions.services = options.services->endpoints();
    main_->start(mainOptions);
  }
  platform::headless::HeadlessDevice& device() { return device_; }
  platform::engine::Engine& engine() { return device_.engine(); }
  game::Main& main() { return *main_; }
  game::GameState& state() { return main_->state(); }
  std::string current() { return engine().screens().current(); }

  // Frames for an online run. The services answer in real time while the
  // virtual clock runs ahead of it, so each frame sleeps a little: otherwise
  // a few real milliseconds would hold several keep-alive intervals (3 s of
  // the room client's wall clock), and unanswered keep-alives end a connection.
  void step(int frames = 1) {
    for (int i = 0; i < frames; ++i) {
      device_.step();
      if (online_) std::this_thread::sleep_for(kOnlineFramePause);
    }
  }
  // Runs frames until ready() holds, at most for realMs of real time.
  bool stepUntil(const std::function<bool()>& ready, double realMs = 10'000) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::microseconds(static_cast<std::int64_t>(realMs * 1000));
    while (!ready()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      device_.step();
      std::this_thread::sleep_for(kOnlineFramePause);
    }
    return true;
  }

  // What a successful login leaves behind, without the cloud service: the
  // room client started with the listeners and the recovery allowance, the
  // typed name, the counter running, the menu, and the connection asked for.
  room::RellixClient& logIn(const std::string& name = "alice") {
    state().name = name;
    state().myLoggedUserName = name;
    room::RellixClient& client = main().startRoomClient();
    main().loadListeners();
    client.setRecoveryAllowance(8);
    engine().addFrameListener([&client] { client.Loop(); });
    engine().screens().go("menu", {platform::engine::Effect::None, 0});
    client.connectWithUserName(name);
    state().disconnectPause = false;
    return client;
  }
  // What the room screen does for a host, up to its request for a room: the
  // listeners then join and subscribe (stage "Connected" once subscribed).
  void askForARoomAsHost(const std::string& name) {
    state().side = game::Side::Host;
    state().myUserName = name;
    game::RellixListeners* listeners = main().listeners();
    main().room()->addRequestListener(
        room::name::onCreateRoomDone,
        [listeners](room::RellixResponseResultCode code, const std::optional<platform::Json>& id,
                    const std::optional<std::string>& roomName) {
          listeners->onCreateRoomDone(code, id, roomName);
        });
    main().room()->createRoom(name + "'s room", name, 2);
  }
  // logIn, then frames until the room server has accepted the connection.
  bool logInOnline(const std::string& name = "alice") {
    room::RellixClient& client = logIn(name);
    return stepUntil(
        [&] { return client.connectionState() == room::RellixConnectionState::CONNECTED; });
  }

 private:
  static platform::headless::HeadlessConfig config(const RunOptions& options) {
    platform::headless::HeadlessConfig c;
    c.engine.assetDir = options.assetDir;
    c.engine.documentsDir = options.documentsDir;
    if (options.credentials) {
      c.engine.credentials = std::make_unique<MemoryCredentialStore>(options.credentials);
    } else if (options.makeCredentials) {
      c.engine.credentials = options.makeCredentials();
    }
    c.engine.seed = options.seed;
    if (options.services) {
      c.startWallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    }
    return c;
  }

  bool online_;
  platform::headless::HeadlessDevice device_;
  std::unique_ptr<game::Main> main_;
};

}  // namespace gametest
