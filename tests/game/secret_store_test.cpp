// The remembered password across a restart of the game with the real Secret
// Service (a private session bus and keyring, started by the runner script).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "game_fixture.h"
#include "platform/secret/secret_store.h"

namespace {

using gametest::GameRun;
using gametest::TempDir;
namespace fs = std::filesystem;

TEST(SaveDataWithSecretService, PasswordSurvivesARestartAndNeverReachesTheDocumentsFolder) {
  // The skip returns from the test, so without the variable no store is opened.
  if (std::getenv("TH_SECRET_SERVICE") == nullptr) GTEST_SKIP() << "no Secret Service on this bus";
  TempDir docs;
  const std::string application = "tablehockey-test-" + std::to_string(::getpid());
  // A factory rather than a store: the two runs share the application name but no store object, so
  // the second cannot answer from the first one's memory.
  auto secret = [&] { return platform::secret::makeSecretStore(application); };
  const std::string password = "Kp-7731-remembered";
  {
    GameRun first({.documentsDir = docs.path(), .makeCredentials = secret});
    first.main().saveData().writeData("user", "alice", "w");
    first.main().saveData().writeData("password", password, "w");
    first.device().step(1);
  }
  // The first run was destroyed at the end of the block above; what this one reads has outlived
  // it.
  GameRun second({.documentsDir = docs.path(), .makeCredentials = secret});
  EXPECT_EQ(second.main().saveData().readData("user"), "alice");
  EXPECT_EQ(second.main().saveData().readData("password"), password);
  // Looks through every regular file, at any depth, for the password's exact bytes.
  for (const auto& entry : fs::recursive_directory_iterator(docs.path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes.find(password), std::string::npos) << entry.path();
  }
  // The entry lives outside the temporary folder, so it has to be removed by hand.
  second.engine().credentials().remove("password");
}

}  // namespace
