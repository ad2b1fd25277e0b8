// A headless run of the game with a virtual clock, a documents folder of its
// own and a room connection that records what the game asks of it.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "game/main.h"
#include "game/room_connection.h"
#include "platform/headless/headless.h"
#include "settings/BuildSettings.h"

namespace gametest {

// Stands in for the room client, which needs a room server: it records calls.
class FakeRoomConnection final : public game::RoomConnection {
 public:
  void disconnect() override { calls.push_back("disconnect"); }
  void connectWithUserName(const std::string& userName) override {
    calls.push_back("connectWithUserName " + userName);
  }
  std::vector<std::string> calls;
};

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

struct RunOptions {
  std::filesystem::path documentsDir{};
  std::shared_ptr<std::map<std::string, std::string>> credentials{};  // null: remembers nothing
  // Another protected storage (the Secret Service); used when credentials is null.
  std::function<std::unique_ptr<platform::engine::CredentialStore>()> makeCredentials{};
  std::optional<std::uint64_t> seed = 1;
  std::string startScreen{};
  std::filesystem::path assetDir = settings::kAssetDir;
};

// One run of the game: the device, then the game on it (destroyed in reverse).
class GameRun {
 public:
  explicit GameRun(const RunOptions& options)
      : device_(config(options)), main_(std::make_unique<game::Main>(device_.engine())) {
    main_->start({.startScreen = options.startScreen});
  }
  platform::headless::HeadlessDevice& device() { return device_; }
  platform::engine::Engine& engine() { return device_.engine(); }
  game::Main& main() { return *main_; }
  game::GameState& state() { return main_->state(); }
  std::string current() { return engine().screens().current(); }

  // What a successful login leaves behind for the game-wide rules: a room
  // client, the typed name, the counter running, the menu.
  std::shared_ptr<FakeRoomConnection> logIn(const std::string& name = "alice") {
    auto room = std::make_shared<FakeRoomConnection>();
    state().rellixClient = room;
    state().name = name;
    state().disconnectPause = false;
    engine().screens().go("menu", {platform::engine::Effect::None, 0});
    return room;
  }

 private:
  static platform::headless::HeadlessConfig config(const RunOptions& options) {
    platform::headless::HeadlessConfig c;
    c.assetDir = options.assetDir;
    c.documentsDir = options.documentsDir;
    if (options.credentials) {
      c.credentials = std::make_unique<MemoryCredentialStore>(options.credentials);
    } else if (options.makeCredentials) {
      c.credentials = options.makeCredentials();
    }
    c.seed = options.seed;
    return c;
  }

  platform::headless::HeadlessDevice device_;
  std::unique_ptr<game::Main> main_;
};

}  // namespace gametest
