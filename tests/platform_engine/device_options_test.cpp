// The device options of a game executable: the device's own and a game's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/frontend/device_options.h"

namespace test {
namespace {

using namespace platform::frontend;

TEST(DeviceOptions, Table) {
  // Numbers must fill the whole value, so "1x" fails. A minus sign is refused for --frames but
  // accepted in --window-position, and an empty store name is refused just like a missing one.
  struct Case {
    std::vector<std::string> args;
    bool ok;
  } cases[] = {
      {{}, true},
      {{"--headless", "--frames", "120", "--seed", "42"}, true},
      {{"--documents", "/tmp/d", "--script", "s.txt", "--screenshot-dir", "shots"}, true},
      {{"--start-screen", "menu", "--credentials", "none"}, true},
      {{"--realtime", "--credential-store", "tablehockey-player2"}, true},
      {{"--credential-store"}, false},
      {{"--credential-store", ""}, false},
      {{"--help"}, true},
      {{"--frames"}, false},
      {{"--frames", "ten"}, false},
      {{"--frames", "-1"}, false},
      {{"--seed", "1x"}, false},
      {{"--credentials", "file"}, false},
      {{"--fullscreen"}, false},
      {{"headless"}, false},
      {{"--window-position", "400,60"}, true},
      {{"--window-position", "-20,0"}, true},
      {{"--window-position"}, false},
      {{"--window-position", "400"}, false},
      {{"--window-position", "400,"}, false},
      {{"--window-position", "x,60"}, false},
      {{"--window-position", "400,60,1"}, false},
  };
  for (const auto& c : cases) {
    const auto parsed = parseDeviceOptions(c.args);
    // An empty error text is the only sign of success, so the failing row prints its first
    // argument and the parser's message.
    EXPECT_EQ(parsed.error.empty(), c.ok)
        << (c.args.empty() ? "(none)" : c.args[0]) << " " << parsed.error;
  }
  const auto p = parseDeviceOptions({"--headless", "--frames", "120", "--seed", "42", "--documents",
                                     "/tmp/d", "--start-screen", "menu", "--credentials", "none"});
  EXPECT_TRUE(p.options.headless);
  EXPECT_EQ(p.options.frames, 120);
  EXPECT_EQ(p.options.seed, 42u);
  EXPECT_EQ(p.options.documentsDir, "/tmp/d");
  EXPECT_EQ(p.options.startScreen, "menu");
  EXPECT_EQ(p.options.credentials, CredentialBackend::None);
  EXPECT_EQ(parseDeviceOptions({"--fullscreen"}).error, "unknown option \"--fullscreen\"");
  const auto defaults = parseDeviceOptions(std::vector<std::string>{});
  EXPECT_FALSE(defaults.options.headless);
  EXPECT_EQ(defaults.options.credentials, CredentialBackend::Secret);
  // Only the name is looked for, so the rest of the default path may differ between machines.
  EXPECT_NE(defaults.options.documentsDir.string().find("tablehockey"), std::string::npos);
  EXPECT_FALSE(defaults.options.realtime);
  EXPECT_EQ(defaults.options.credentialStore, "tablehockey");
  EXPECT_EQ(parseDeviceOptions({"--credential-store", "th-2"}).options.credentialStore, "th-2");
  // The position is optional and stays empty unless the option is given, so a caller can tell "not
  // set" from 0,0.
  EXPECT_FALSE(defaults.options.windowPosition);
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(parseDeviceOptions({"--window-position", "400,60"}).options.windowPosition,
            (std::pair{400, 60}));
}

TEST(DeviceOptions, AGameAddsOptionsThatTakeAndCheckTheirValues) {
  // The take callback writes to this variable by reference, so it must outlive each parse that
  // uses the game's options.
  int port = 0;
  const GameCommandLine game{.options = {{.flag = "--room-port",
                                          .valueName = "N",
                                          .help = "the room server's port",
                                          .take = [&](const std::string& v) -> std::string {
                                            // The value is checked before it is stored, so a
                                            // refused one leaves port as it was, and std::stoi,
                                            // which throws on text that is not a number, sees only
                                            // the two known strings.
                                            if (v != "4000" && v != "4001")
                                              return "not a port we know";
                                            port = std::stoi(v);
                                            return "";
                                          }}},
                             .helpText = "Screens: login menu\n"};
  auto p = parseDeviceOptions({"--headless", "--room-port", "4000"}, game);
  EXPECT_EQ(p.error, "");
  EXPECT_TRUE(p.options.headless);
  EXPECT_EQ(port, 4000);
  // The callback returns just the reason, and the parser puts the flag in front of it; an empty
  // reason means the value was taken.
  EXPECT_EQ(parseDeviceOptions({"--room-port", "x"}, game).error,
            "--room-port: not a port we know");
  // A missing value is reported in the parser's own words, not the callback's.
  EXPECT_EQ(parseDeviceOptions({"--room-port"}, game).error, "option --room-port needs a value");
  // 4001 is a value the callback would accept, so port still being 4000 afterwards shows that it
  // was not called.
  EXPECT_EQ(parseDeviceOptions({"--room-port", "4001"}).error, "unknown option \"--room-port\"");
  EXPECT_EQ(port, 4000);  // without the game's options the value reaches no one

  const std::string usage = deviceUsage("tablehockey", game);
  // The usage text joins the device's options, the game's flag with its value name and help, and
  // the game's own help text. Only fragments are searched for, so their order and the wording
  // around them may change.
  for (const char* part :
       {"usage: tablehockey", "--realtime", "--credential-store NAME", "--room-port N",
        "the room server's port", "Screens: login menu\n", "wait-screen TIMEOUT_MS NAME",
        "wait-alert", "wait-label", "tap-field", "Exit codes:"}) {
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace test
