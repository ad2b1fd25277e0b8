// The store: files in the documents folder, the password in protected storage,
// what survives a restart, and what a bad file reads as.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "game/split.h"
#include "game_fixture.h"
#include "platform/core/trace.h"

namespace {

using gametest::GameRun;
using gametest::TempDir;
namespace fs = std::filesystem;

// Returns the file's bytes unchanged. A file that cannot be opened gives an empty string, so a
// check for emptiness alone would not prove that the file exists.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first, since this may run before a game has been started on them, and
// replaces whatever the file held.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SaveData, ValuesSurviveARestartAndThePasswordNeverReachesTheFolder) {
  TempDir docs;
  // The test owns this map and hands the same one to both games, so it plays the part of protected
  // storage that outlives a restart.
  auto keyring = std::make_shared<std::map<std::string, std::string>>();
  const std::string password = "pw-Zq81-secret";
  {
    // The inner block destroys the first game before the second one starts, so what is read later
    // can come only from the files and the keyring, not from memory.
    GameRun first({.documentsDir = docs.path(), .credentials = keyring});
    auto& store = first.main().saveData();
    store.writeData("user", "alice", "w");
    store.writeData("password", password, "w");
    store.writeData("friends", "bob, ", "a");  // the file does not exist yet
    // Appended straight after the first piece: "bob, " and "carol, " become "bob, carol, ", with
    // each name bringing its own separator.
    store.writeData("friends", "carol, ", "a");
    store.writeData("Tickets", 10.0, "w");
    store.writeData("Tickets", 9.0, "w");  // one match later
    first.device().step(1);
  }
  GameRun second({.documentsDir = docs.path(), .credentials = keyring});
  auto& store = second.main().saveData();
  EXPECT_EQ(store.readData("user"), "alice");
  EXPECT_EQ(store.readData("password"), password);
  EXPECT_EQ(store.readData("friends"), "bob, carol, ");
  // The shorter value replaces "10" entirely, with no digit left over, and a whole number is
  // stored without a decimal part.
  EXPECT_EQ(store.readData("Tickets"), "9");
  EXPECT_EQ(readFile(docs.path() / "user.txt"), "alice");  // no line break added

  // Looks at both names and contents through the whole tree, so a copy of the password inside some
  // other file would be found too.
  for (const auto& entry : fs::recursive_directory_iterator(docs.path())) {
    SCOPED_TRACE(entry.path().string());
    EXPECT_NE(entry.path().filename(), "password.txt");
    // The walk also visits folders, which have no contents to read.
    if (entry.is_regular_file()) {
      EXPECT_EQ(readFile(entry.path()).find(password), std::string::npos);
    }
  }
}

TEST(SaveData, WithoutProtectedStorageThePasswordIsForgottenNotWrittenToAFile) {
  TempDir docs;
  GameRun run({.documentsDir = docs.path()});  // a store that remembers nothing
  run.main().saveData().writeData("password", "hunter2", "w");
  // Gone already within the same run: the value is not kept in memory as a substitute for the
  // missing storage.
  EXPECT_EQ(run.main().saveData().readData("password"), std::nullopt);
  EXPECT_FALSE(fs::exists(docs.path() / "password.txt"));
}

TEST(SaveData, AbsentEmptyAndTheFriendList) {
  TempDir docs;
  GameRun run({.documentsDir = docs.path()});
  auto& store = run.main().saveData();
  EXPECT_EQ(store.readData("Tickets"), std::nullopt);

  writeFile(docs.path() / "friends.txt", "");
  const auto empty = store.readData("friends");
  ASSERT_TRUE(empty.has_value());  // empty, not absent
  EXPECT_EQ(*empty, "");
  EXPECT_EQ(game::split(*empty, ", ").size(), 1u);  // one empty piece: no friends

  // Added to the empty file from above, the two writes make "bo, b, ". The separator inside the
  // name cannot be told from a real one, so one name comes back as two friends.
  store.writeData("friends", "bo, b", "a");  // a name holding ", "
  store.writeData("friends", ", ", "a");
  EXPECT_EQ(game::split(*store.readData("friends"), ", "),
            (std::vector<std::string>{"bo", "b", ""}));

  store.writeData("Tickets", "x", "r");  // not a mode: nothing written
  EXPECT_EQ(store.readData("Tickets"), std::nullopt);
}

TEST(SaveData, ABadFileReadsAsAbsentWithATraceLineAndIsLeftAsItIs) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The first file is one byte over the size limit. The second gives its length of 12 explicitly,
  // because the literal contains a zero byte that would otherwise end the string early.
  const Case cases[] = {
      {"huge", std::string(platform::engine::Documents::kMaxFileBytes + 1, 'a')},
      {"not text", std::string("\xff\xfe\x00\x01\x80garbage", 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir docs;
    writeFile(docs.path() / "Tickets.txt", c.bytes);
    GameRun run({.documentsDir = docs.path()});
    std::vector<std::string> lines;
    std::optional<std::string> read;
    {
      // Covers only the read, so that lines from the game's start do not count towards the single
      // line expected below.
      platform::ScopedTraceSink sink([&](std::string_view line) { lines.emplace_back(line); });
      read = run.main().saveData().readData("Tickets");
    }
    EXPECT_EQ(read, std::nullopt);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("cannot read Tickets.txt"), std::string::npos) << lines[0];
    // The file is still byte for byte what was written, so a failed read neither repairs nor
    // removes it.
    EXPECT_EQ(readFile(docs.path() / "Tickets.txt"), c.bytes);
  }
}

TEST(SaveData, AValueThatCannotBeWrittenIsSkipped) {
  struct Case {
    const char* what;
    void (*arrange)(const fs::path& docs);
    fs::path documents;  // relative to the temporary folder
  };
  // The first case blocks one key only: friends.txt is a folder, but others can be created beside
  // it. The second blocks every key, because the documents path itself is a plain file and nothing
  // can be created under it.
  const Case cases[] = {
      {"the key's file is a folder",
       [](const fs::path& docs) { fs::create_directories(docs / "docs" / "friends.txt"); }, "docs"},
      {"the documents folder is a file",
       [](const fs::path& docs) { writeFile(docs / "plain", "x"); }, "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    c.arrange(tmp.path());
    GameRun run({.documentsDir = tmp.path() / c.documents});
    auto& store = run.main().saveData();
    // Tries both modes, as appending and replacing must each give up without an exception.
    store.writeData("friends", "bob, ", "a");
    store.writeData("friends", "bob, ", "w");
    EXPECT_EQ(store.readData("friends"), std::nullopt);
    store.writeData("Tickets", 10.0, "w");  // the other keys are not held up
    // "10" is stored only where the documents folder is usable; in the other case this key is
    // absent too.
    EXPECT_EQ(store.readData("Tickets"),
              c.documents == "docs" ? std::optional<std::string>("10") : std::nullopt);
  }
}

TEST(SaveData, TheTraceShowsWhatWasReadButNeverThePassword) {
  gametest::DetailTraces detail;  // the lines checked here are detail lines
  TempDir docs;
  // With a keyring the password is really stored, so the read below has a value that could show up
  // in the trace.
  auto keyring = std::make_shared<std::map<std::string, std::string>>();
  GameRun run({.documentsDir = docs.path(), .credentials = keyring});
  run.main().saveData().writeData("password", "s3cr3t-value", "w");
  run.main().saveData().writeData("user", "alice", "w");
  std::string all;
  {
    platform::ScopedTraceSink sink([&](std::string_view line) { all += std::string(line) + "\n"; });
    (void)run.main().saveData().readData("password");
    (void)run.main().saveData().readData("user");
  }
  EXPECT_EQ(all.find("s3cr3t-value"), std::string::npos);
  // Proves that values read do appear in the trace, so the missing password is not just the result
  // of an empty one.
  EXPECT_NE(all.find("alice"), std::string::npos);
}

}  // namespace
