#include "platform/engine/script.h"
#include "fixture.h"
#include "platform/engine/device_options.h"

namespace test {
namespace {

using Kind = ScriptEvent::Kind;

TEST(ScriptParser, TableOfLines) {
  struct Case {
    std::string line;
    std::optional<Kind> kind;  // absent: an error
    double time = 0;
  } cases[] = {
      {"0 tap 10 20", Kind::Tap},
      {"100 down 1.5 2", Kind::Down, 100},
      {"  200\tmove 3 4  ", Kind::Move, 200},
      {"300 up 5 6", Kind::Up, 300},
      {"400 drag 160 430 100 300 500", Kind::Drag, 400},
      {"500 type hello world", Kind::Type, 500},
      {"600 key enter", Kind::Key, 600},
      {"600 key tab", Kind::Key, 600},
      {"700 alert 1", Kind::Alert, 700},
      {"700 alert cancel", Kind::AlertCancel, 700},
      {"800 shake", Kind::Shake, 800},
      {"900 suspend", Kind::Suspend, 900},
      {"900 resume", Kind::Resume, 900},
      {"900 exit", Kind::Exit, 900},
      {"950 screenshot menu.png", Kind::Screenshot, 950},
      {"999 quit", Kind::Quit, 999},
      {"10 jump", std::nullopt},
      {"x tap 1 2", std::nullopt},
      {"-5 tap 1 2", std::nullopt},
      {"10 tap 1", std::nullopt},
      {"10 tap 1 2 3", std::nullopt},
      {"10 tap 1 nan", std::nullopt},
      {"10 drag 1 2 3 4", std::nullopt},
      {"10 drag 1 2 3 4 -1", std::nullopt},
      {"10 key space", std::nullopt},
      {"10 alert 0", std::nullopt},
      {"10 alert two", std::nullopt},
      {"10 type", std::nullopt},
      {"10 screenshot", std::nullopt},
      {"10", std::nullopt},
  };
  for (const auto& c : cases) {
    const Script s = parseScript(c.line, "t");
    if (c.kind) {
      ASSERT_EQ(s.events.size(), 1u) << c.line << (s.errors.empty() ? "" : " " + s.errors[0]);
      EXPECT_EQ(s.events[0].kind, *c.kind) << c.line;
      EXPECT_EQ(s.events[0].timeMs, c.time) << c.line;
    } else {
      EXPECT_TRUE(s.events.empty()) << c.line;
      ASSERT_EQ(s.errors.size(), 1u) << c.line;
      EXPECT_EQ(s.errors[0].rfind("t:1: ", 0), 0u) << s.errors[0];
    }
  }
}

TEST(ScriptParser, ArgumentsCommentsLineNumbersAndOrder) {
  const Script s = parseScript(
      "# a comment\n"
      "\n"
      "500 type  Enter A Username:  # trailing comment\r\n"
      "10 jump\n"
      "100 drag 1 2 3 4 250\n"
      "100 alert 2\n"
      "20 key backspace\n",
      "script.txt");
  ASSERT_EQ(s.errors.size(), 1u);
  EXPECT_EQ(s.errors[0], "script.txt:4: unknown event \"jump\"");
  ASSERT_EQ(s.events.size(), 4u);
  EXPECT_EQ(s.events[0].kind, Kind::Key);
  EXPECT_EQ(s.events[0].key, Key::Backspace);
  EXPECT_EQ(s.events[1].kind, Kind::Drag);  // equal times keep their order
  EXPECT_EQ(s.events[1].x2, 3);
  EXPECT_EQ(s.events[1].durationMs, 250);
  EXPECT_EQ(s.events[2].alertButton, 1);
  EXPECT_EQ(s.events[3].text, "Enter A Username:");
  EXPECT_EQ(s.events[3].line, 3);
}

using PlayerTest = EngineTest;

TEST_F(PlayerTest, PlaysTouchesTextAndAlertsAtTheirTimes) {
  auto field = engine().newTextField({.x = 160, .y = 100, .width = 200, .height = 40});
  std::vector<std::pair<TouchPhase, std::int64_t>> touches;
  engine().addTouchListener(
      [&](const TouchEvent& e) { touches.emplace_back(e.phase, engine().frameCount()); });
  std::optional<AlertResult> chosen;
  engine().showAlert({.title = "t", .buttons = {"a", "b"}, .onComplete = [&](const AlertResult& r) {
                        chosen = r;
                      }});
  bool quit = false;
  std::vector<std::string> shots;
  ScriptPlayer player(parseScript("0 alert 2\n"
                                  "100 tap 160 100\n"
                                  "150 type carol\n"
                                  "200 key enter\n"
                                  "300 drag 10 400 10 300 100\n"
                                  "500 screenshot a.png\n"
                                  "600 quit\n"),
                      {.screenshot = [&](const std::string& f) { shots.push_back(f); },
                       .quit = [&] { quit = true; }});
  while (!quit && engine().frameCount() < 100) {
    player.update(engine());
    if (quit) break;
    device_.step();
  }
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->button, 1);
  EXPECT_EQ(field->text(), "carol");
  EXPECT_EQ(shots, std::vector<std::string>{"a.png"});
  EXPECT_TRUE(player.finished());
  // The drag: a began at 300 ms (frame 18), moves every frame, the end at 400 ms.
  ASSERT_FALSE(touches.empty());
  EXPECT_EQ(touches.front().first, TouchPhase::Began);
  EXPECT_EQ(touches.front().second, 18);
  EXPECT_EQ(touches.back().first, TouchPhase::Ended);
  EXPECT_GE(touches.size(), 7u);
  EXPECT_EQ(engine().frameCount(), 35);  // the quit at 600 ms comes before frame 36
}

TEST(DeviceOptions, Table) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
  } cases[] = {
      {{}, true},
      {{"--headless", "--frames", "120", "--seed", "42"}, true},
      {{"--documents", "/tmp/d", "--script", "s.txt", "--screenshot-dir", "shots"}, true},
      {{"--start-screen", "menu", "--credentials", "none"}, true},
      {{"--help"}, true},
      {{"--frames"}, false},
      {{"--frames", "ten"}, false},
      {{"--frames", "-1"}, false},
      {{"--seed", "1x"}, false},
      {{"--credentials", "file"}, false},
      {{"--fullscreen"}, false},
      {{"headless"}, false},
  };
  for (const auto& c : cases) {
    const auto parsed = parseDeviceOptions(c.args);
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
  EXPECT_NE(defaults.options.documentsDir.string().find("tablehockey"), std::string::npos);
}

}  // namespace
}  // namespace test
