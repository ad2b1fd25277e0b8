// The login screen: the forms as built, editing and committing, the popup of
// a failure, and, against the real cloud service and room server, account
// creation, log-in, a second success and the remembered values.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cloud_client/OrvaneAPI.h"
#include "cloud_client/OrvaneException.h"
#include "game/login.h"
#include "game/popup.h"
#include "game_fixture.h"
#include "platform/core/trace.h"
#include "room_client/RellixClient.h"
#include "settings/BuildSettings.h"

namespace {

using gametest::GameRun;
using gametest::LocalServices;
using gametest::TempDir;
using platform::engine::Key;
using platform::engine::TextField;
using State = room::RellixConnectionState;
namespace view = game::loginview;

// Looks a field up by name among those now on the device. The pointer is borrowed from the
// device's list, so it is only good while the field exists. A miss records a failure without
// stopping the test and returns null, which is why fill checks the result before using it.
TextField* field(GameRun& run, const char* name) {
  for (const auto& f : run.device().textFields()) {
    if (f->name() == name) return f.get();
  }
  ADD_FAILURE() << "no field " << name;
  return nullptr;
}

// Focus the field with a tap, type, and submit with Enter.
void fill(GameRun& run, const char* name, const std::string& text) {
  // The position is read at the moment of the tap because a field moves while it is edited. The
  // closing Enter ends the editing, so the field is back in its place and its text is committed
  // before the next fill starts.
  TextField* f = field(run, name);
  // A fatal assertion leaves only this helper. The calling test runs on, with the failure already
  // recorded.
  ASSERT_NE(f, nullptr);
  run.device().tap(f->x(), f->y());
  run.device().type(text);
  run.device().key(Key::Enter);
}

// Once the screen has come in: touches wait for the end of a transition.
void press(GameRun& run, const char* button) {
  while (run.engine().screens().transitioning()) run.device().step(1);
  // The button is looked up after the wait and its position is read just before the tap, so a
  // screen still moving cannot make the tap miss.
  auto* b = run.engine().find(button);
  ASSERT_NE(b, nullptr) << button;
  run.device().tap(b->x(), b->y());
}

// Gives read access to the login screen, mainly for its committed values. The screen must still be
// built: a successful login removes it, as the account test checks with isBuilt. An object of
// another type makes the reference cast throw instead of giving null.
const game::Login& loginScreen(GameRun& run) {
  return dynamic_cast<const game::Login&>(*run.engine().screens().find("login"));
}

// An empty string stands for several cases at once: no object of that name, an object that is not
// a text, a text already removed, or a text that is really empty. Tests can therefore compare the
// result directly, without a null check of their own.
std::string popupText(GameRun& run, const char* name) {
  auto* text = dynamic_cast<platform::engine::Text*>(run.engine().find(name));
  return text && !text->removed() ? text->text() : "";
}

// The menu becomes the current screen when its transition starts, so the name alone would be true
// too early. The room client is tested for null before its state is read, because the condition is
// polled from before the client exists.
bool onlineAtMenu(GameRun& run) {
  return run.current() == "menu" && !run.engine().screens().transitioning() && run.main().room() &&
         run.main().room()->connectionState() == State::CONNECTED;
}

// Where nothing else is said, both clients point where this build's settings
// do: the room server's host and port, its lookup service, and the cloud
// service's two URLs.
TEST(GameServices, ByDefaultBothClientsUseTheBuildSettings) {
  TempDir docs;
  GameRun run({.documentsDir = docs.path()});
  // The run is given no local services, so nothing redirects the clients. The room client has to
  // be started, and further down the cloud client loaded, before their configurations can be read.
  const room::RellixConfig& room = run.main().startRoomClient().config();
  EXPECT_EQ(room.rellix_host, settings::kRoomHost);
  EXPECT_EQ(room.rellix_port, settings::kRoomPort);
  EXPECT_EQ(room.lookup_host, settings::kLookupHost);
  EXPECT_EQ(room.lookup_port, settings::kLookupPort);
  run.main().loadCloudClient();
  const cloud::OrvaneConfig& cloud = run.main().orvane()->config();
  // Only the colon before the port is added here, so the protocol setting must bring its own
  // separator. Both cloud URLs share this start and differ in their last path element.
  const std::string service = std::string(settings::kCloudProtocol) + settings::kCloudHost + ":" +
                              std::to_string(settings::kCloudPort);
  EXPECT_EQ(cloud.getBaseURL(), service + "/Orvane_API_SERVER/cloud/");
  EXPECT_EQ(cloud.getCustomCodeURL(), service + "/Orvane_API_SERVER/customcode/");
}

TEST(LoginScene, FormsButtonsAndBackgroundsAsBuilt) {
  TempDir docs;
  GameRun run({.documentsDir = docs.path()});
  EXPECT_NE(run.main().orvane(), nullptr);  // loading the screen loaded the cloud client
  EXPECT_NE(run.state().userService, nullptr);

  struct FieldCase {
    const char* name;
    double y;
    const char* placeholder;
    bool secure;
  };
  // The rows stand in the order in which the device lists the fields, because the loop below
  // compares by index. Creating the same fields in another order fails the test too.
  const FieldCase fields[] = {
      {view::kCreateUser, 258, "Enter A Username:", false},
      {view::kCreateEmail, 300, "Enter An Email:", false},
      {view::kCreatePassword, 342, "Enter A Password:", true},
      {view::kUser, 420, "Enter A Username:", false},
      {view::kPassword, 462, "Enter Your Password:", true},
  };
  const auto shown = run.device().textFields();
  // A fatal check, since the loop indexes the table with the device's count. One field too many
  // would read past the end of the table.
  ASSERT_EQ(shown.size(), std::size(fields));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    SCOPED_TRACE(fields[i].name);
    EXPECT_EQ(shown[i]->name(), fields[i].name);
    EXPECT_EQ(shown[i]->x(), 120);
    EXPECT_EQ(shown[i]->y(), fields[i].y);
    EXPECT_EQ(shown[i]->width(), 180);
    EXPECT_EQ(shown[i]->height(), 40);
    EXPECT_EQ(shown[i]->placeholder(), fields[i].placeholder);
    EXPECT_EQ(shown[i]->secure(), fields[i].secure);
    EXPECT_EQ(shown[i]->text(), "");  // nothing remembered
  }

  // A step is one frame of about 16.7 ms, so 13 steps are about 217 ms.
  run.device().step(13);  // the cross-fade is over
  struct ImageCase {
    const char* image;
    double scale, x, y;
  };
  const ImageCase images[] = {{"bg4.png", 1, 160, 240},
                              {"network.png", 1, 160, 240},
                              {"join.png", 0.5, 260, 300},
                              {"login.png", 0.5, 260, 440}};
  std::vector<platform::engine::DrawCommand> commands;
  // Only image commands are kept. Texts and fields drawn between them would otherwise shift the
  // indices, and the comparison below covers the drawing order from the background up to the
  // buttons.
  for (const auto& command : run.engine().draw().commands) {
    if (command.kind == platform::engine::DrawCommand::Kind::Image) commands.push_back(command);
  }
  ASSERT_EQ(commands.size(), std::size(images));
  for (std::size_t i = 0; i < commands.size(); ++i) {
    SCOPED_TRACE(images[i].image);
    EXPECT_EQ(commands[i].image, images[i].image);
    // The expected width comes from the picture's own size, so the row checks the scale: join.png
    // at 0.5 must be drawn at half its natural width.
    EXPECT_EQ(commands[i].width, run.engine().imageSize(images[i].image).width * images[i].scale);
    EXPECT_EQ(commands[i].cx, images[i].x);
    EXPECT_EQ(commands[i].cy, images[i].y);
  }

  // A shake before any login only leaves a trace line.
  run.engine().input().shake();
  // The shake is handled in a frame, so one step is needed before its effect can be checked. With
  // no login there is no room client to disconnect, and the state must not have gained one.
  run.device().step(1);
  EXPECT_FALSE(run.state().rellixClient);
}

TEST(LoginScene, EditingMovesTheFieldUpAndOnlyTheEndCommitsItsText) {
  gametest::DetailTraces detail;  // the lines checked here are detail lines
  TempDir docs;
  GameRun run({.documentsDir = docs.path()});
  std::vector<std::string> lines;
  // The sink is installed once the screen is up, so the collected lines start with the editing. It
  // stays in place to the end of the test, which lets the check at the end see each line traced
  // during both password and name entry.
  platform::ScopedTraceSink sink([&](std::string_view line) { lines.emplace_back(line); });

  TextField* user = field(run, view::kUser);
  run.device().tap(120, 420);
  EXPECT_TRUE(user->focused());
  // While edited, a field sits at y 200 whatever its own place is. The user field comes from 420
  // and the password field, further down, from 462; each goes back when its editing ends.
  EXPECT_EQ(user->y(), 200);
  run.device().type("dora");
  EXPECT_FALSE(loginScreen(run).committed().myUserName2);  // still editing
  run.device().key(Key::Enter);
  EXPECT_EQ(user->y(), 420);
  EXPECT_EQ(loginScreen(run).committed().myUserName2, "dora");

  // Editing again: the committed value stays until this session ends too.
  run.device().tap(120, 420);
  // Typing goes on after the text already there, so the field now holds "dorax" while the
  // committed value is still "dora".
  run.device().type("x");
  EXPECT_EQ(loginScreen(run).committed().myUserName2, "dora");
  run.device().tap(120, 462);  // another field takes the focus: the first one's editing ends
  EXPECT_EQ(loginScreen(run).committed().myUserName2, "dorax");
  EXPECT_EQ(user->y(), 420);
  EXPECT_EQ(field(run, view::kPassword)->y(), 200);
  run.device().type("hunter2-secret");
  // The field being edited is at y 200 and 40 units high, and the others lie below it, so y 20 is
  // clear of them all. The touch takes the focus from the password field without giving it to
  // another one.
  run.device().tap(300, 20);  // a touch elsewhere ends it
  EXPECT_EQ(loginScreen(run).committed().myPassword2, "hunter2-secret");
  EXPECT_EQ(field(run, view::kPassword)->y(), 462);

  // Guards the password check in the loop. If the sink received nothing, no line could contain the
  // password and that check would pass for nothing; the user name "dorax" must therefore turn up.
  // The search uses the start "hunter2", so a line with only that part of the password fails as
  // well.
  bool typedShown = false;
  for (const auto& line : lines) {
    typedShown |= line.find("dorax") != std::string::npos;
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;  // passwords are never traced
  }
  EXPECT_TRUE(typedShown);
}

// The cloud client refuses missing values before any request, so no service is needed.
TEST(LoginScene, AFailureShowsThePopupOverHiddenFieldsUntilATouch) {
  TempDir docs;
  GameRun run({.documentsDir = docs.path()});
  run.device().step(13);
  auto* button = run.engine().find(view::kCreateButton);
  // The touch is split into down and up, with a frame after each, so that the dimmed look can be
  // seen between them. A plain tap would go past it.
  run.engine().input().touchDown(260, 300);
  run.device().step(1);
  EXPECT_DOUBLE_EQ(button->alpha(), 0.3);
  run.engine().input().touchUp(260, 300);
  run.device().step(1);
  EXPECT_DOUBLE_EQ(button->alpha(), 1);
  EXPECT_FALSE(run.main().popup().isOpen());  // 1 ms later
  run.device().step(1);

  // Fatal, because the checks after it read the popup's contents. The messages follow the order
  // user name, password, email, which is not the order of the form, where the email field stands
  // above the password.
  ASSERT_TRUE(run.main().popup().isOpen());
  EXPECT_EQ(popupText(run, "popup.title"), "There's A Problem");
  // Every box left blank, each named once, in one popup.
  EXPECT_EQ(popupText(run, "popup.text"),
            "Enter a user name.\nEnter a password.\nEnter an email address.");
  // The follow-up decides what closing the popup does. This one brings back the fields, which are
  // hidden by an alpha of 0 and not removed, and the last loop of the test sees them at alpha 1
  // after the closing touch.
  EXPECT_EQ(run.main().popup().followUp(), game::Popup::kShowLoginFields);
  for (const auto& f : run.device().textFields()) EXPECT_EQ(f->alpha(), 0) << f->name();
  EXPECT_FALSE(run.engine().activityIndicatorShown());
  EXPECT_EQ(run.current(), "login");

  run.device().tap(300, 20);
  run.device().step(2);
  EXPECT_FALSE(run.main().popup().isOpen());
  for (const auto& f : run.device().textFields()) EXPECT_EQ(f->alpha(), 1) << f->name();
}

// A button sends what its form's fields show when it is pressed: typed text
// whose editing never ended, and text put into a field without any editing.
TEST(LoginScene, AButtonSendsWhatItsFieldsShow) {
  TempDir docs;
  GameRun run({.documentsDir = docs.path()});
  run.device().step(13);
  run.device().tap(120, 258);
  run.device().type("dora");
  run.device().tap(120, 342);  // no Enter: the user name's editing ends with the focus
  run.device().type("pw-typed");
  // Setting the text directly starts no editing, so no end of editing can commit it. The email
  // checked below can only have been read from the field by the button press.
  field(run, view::kCreateEmail)->setText("dora@example.com");
  // Makes sure that the case is the intended one: if the password's editing had already ended, its
  // text would be committed and the press would prove nothing about unfinished typing.
  ASSERT_TRUE(field(run, view::kCreatePassword)->focused());
  press(run, view::kCreateButton);  // the password field still has the focus
  // Checked straight after the press, with no frame in between: the values are in the state as
  // soon as the button is handled, before any answer could come.
  EXPECT_EQ(run.state().name, "dora");
  EXPECT_EQ(run.state().password, "pw-typed");
  EXPECT_EQ(loginScreen(run).committed().myEmail, "dora@example.com");

  // The other form is sent now. The name is the same in both, so the password shows which form was
  // read: "pw-shown" must replace "pw-typed".
  field(run, view::kUser)->setText("dora");
  field(run, view::kPassword)->setText("pw-shown");
  press(run, view::kLoginButton);
  EXPECT_EQ(run.state().name, "dora");
  EXPECT_EQ(run.state().password, "pw-shown");
}

TEST(LoginProblem, EachFailureReadsInThePlayersWords) {
  using Kind = cloud::OrvaneExceptionKind;
  auto exception = [](Kind kind, std::string message) {
    cloud::OrvaneException e;
    e.setKind(kind);
    e.setMessage(std::move(message));
    return e;
  };
  struct Case {
    Kind kind;
    const char* message;
    const char* reason;
  };
  // Client failures are recognised by their message, and null and blank values read alike. An
  // unreadable answer gets one fixed sentence whatever its message is, here even for "x". A fault
  // from the service is shown in its own words, and only an empty one falls back to a general
  // sentence.
  const Case cases[] = {
      {Kind::Client, "UserName parameter can not be null.", "Enter a user name."},
      {Kind::Client, "UserName parameter can not be blank.", "Enter a user name."},
      {Kind::Client, "Password parameter can not be blank.", "Enter a password."},
      {Kind::Client, "EmailId parameter can not be null.", "Enter an email address."},
      {Kind::Client, "dora@ is not valid email address.", "The email address is not valid."},
      {Kind::Network, "Please check your network connection",
       "The game cannot reach the server. Please check your network connection."},
      {Kind::EmptyAnswer, "The cloud service sent an empty answer",
       "The server's answer could not be read. Please try again later."},
      {Kind::NotJsonAnswer, "x", "The server's answer could not be read. Please try again later."},
      {Kind::Fault, "The user name is already taken.", "The user name is already taken."},
      {Kind::Fault, "", "The server refused the request. Please try again later."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(game::loginProblemReason(exception(c.kind, c.message)), c.reason);
  }
}

// Holds what has to outlive a single run of the game: the servers with their accounts, the
// documents folder and the credentials. A test can end one GameRun and start another on the same
// data, while each test begins with a fresh fixture and so with no accounts or remembered values
// from another test.
class LoginOnline : public ::testing::Test {
 protected:
  LocalServices services_;
  TempDir docs_;
  std::shared_ptr<std::map<std::string, std::string>> keyring_ =
      std::make_shared<std::map<std::string, std::string>>();
  // Each call describes the same surroundings. The run gets a pointer to the services and a share
  // in the credentials map, so a run must end before the fixture does; local runs in the test body
  // do.
  gametest::RunOptions options() {
    return {.documentsDir = docs_.path(), .credentials = keyring_, .services = &services_};
  }
};

TEST_F(LoginOnline, CreatingAnAccountConnectsAndALaterStartLogsInWithTheRememberedValues) {
  {
    // The block ends this run before the second one is built, so what the second finds can only
    // come from the documents folder, the credentials and the servers.
    GameRun run(options());
    fill(run, view::kCreateUser, "carol");
    fill(run, view::kCreateEmail, "carol@example.com");
    fill(run, view::kCreatePassword, "pw-carol-1");
    press(run, view::kCreateButton);
    // While the menu slides in over the login screen, it covers the login's
    // fields: every command of theirs comes before the menu's background.
    ASSERT_TRUE(run.stepUntil([&] { return run.engine().screens().transitioning(); }, 30'000));
    // Goes some way into the slide, so both screens are drawn in the same frame. The next line
    // confirms that the slide has not ended, since the drawing order would then prove nothing.
    run.step(10);
    ASSERT_TRUE(run.engine().screens().transitioning());
    const auto commands = run.engine().draw().commands;
    // The start values mean "not found": a menu background that is never drawn leaves menuAt at
    // the size and fails the check below, and a missing field leaves lastFieldAt at 0. The loop
    // keeps the first background command and the last field command, the strictest pair to
    // compare.
    std::size_t menuAt = commands.size(), lastFieldAt = 0;
    for (std::size_t i = 0; i < commands.size(); ++i) {
      if (commands[i].image == "bg2.jpg") menuAt = std::min(menuAt, i);
      if (commands[i].text == "carol" || commands[i].text == "Enter A Username:") lastFieldAt = i;
    }
    ASSERT_LT(menuAt, commands.size());
    EXPECT_GT(lastFieldAt, 0u);
    EXPECT_LT(lastFieldAt, menuAt);
    ASSERT_TRUE(run.stepUntil([&] { return onlineAtMenu(run); }, 30'000));

    EXPECT_EQ(run.state().name, "carol");
    EXPECT_EQ(run.state().myLoggedUserName, "carol");
    EXPECT_EQ(run.engine().title(), "Table Hockey: carol");
    EXPECT_EQ(run.state().stage, "Connected To Server");
    EXPECT_EQ(run.state().delay, 0);
    EXPECT_FALSE(run.state().disconnectPause);
    EXPECT_FALSE(run.engine().activityIndicatorShown());
    EXPECT_FALSE(run.engine().screens().isBuilt("login"));
    EXPECT_NE(run.main().listeners(), nullptr);
    EXPECT_EQ(run.main().room()->userName(), "carol");
    EXPECT_EQ(run.main().room()->config().recoveryAllowance, 8);
    // The two remembered values are kept apart: the user name in the save data, the password only
    // looked for in the credentials map. The second run reads both.
    EXPECT_EQ(run.main().saveData().readData("user"), "carol");
    EXPECT_EQ(keyring_->at("password"), "pw-carol-1");

    // The shake rule outlives the login screen: it disconnects, and nothing reconnects.
    run.engine().input().shake();
    EXPECT_TRUE(
        run.stepUntil([&] { return run.main().room()->connectionState() == State::DISCONNECTED; }));
    // About two seconds of frames, to give an unwanted reconnection time to show itself.
    run.step(120);
    EXPECT_EQ(run.main().room()->connectionState(), State::DISCONNECTED);
  }

  // The remembered values fill the log-in form only. The form for a new account stays empty, and
  // the password field holds the real text while what it shows does not contain it.
  GameRun run(options());
  EXPECT_EQ(run.engine().title(), "");  // the front-end's own until a login
  EXPECT_EQ(field(run, view::kUser)->text(), "carol");
  EXPECT_EQ(field(run, view::kPassword)->text(), "pw-carol-1");
  EXPECT_EQ(field(run, view::kPassword)->shownText().find("pw-carol"), std::string::npos);
  EXPECT_TRUE(field(run, view::kCreateUser)->text().empty());
  press(run, view::kLoginButton);
  EXPECT_TRUE(run.engine().activityIndicatorShown());
  ASSERT_TRUE(run.stepUntil([&] { return onlineAtMenu(run); }, 30'000));
  EXPECT_EQ(run.main().room()->userName(), "carol");
  EXPECT_FALSE(run.engine().activityIndicatorShown());
}

TEST_F(LoginOnline, WrongCredentialsShowThePopupAndHideTheIndicator) {
  GameRun run(options());
  fill(run, view::kUser, "nobody");
  fill(run, view::kPassword, "not-the-password");
  press(run, view::kLoginButton);
  EXPECT_TRUE(run.engine().activityIndicatorShown());
  // The answer comes from the real service, so the test waits for the popup itself and not for a
  // fixed number of frames.
  ASSERT_TRUE(run.stepUntil([&] { return run.main().popup().isOpen(); }, 30'000));
  EXPECT_EQ(popupText(run, "popup.title"), "There's A Problem");
  EXPECT_EQ(popupText(run, "popup.text"), "The user name or the password is wrong.");
  EXPECT_FALSE(run.engine().activityIndicatorShown());
  EXPECT_EQ(field(run, view::kUser)->alpha(), 0);
  EXPECT_EQ(run.current(), "login");
  EXPECT_FALSE(run.state().rellixClient);
  // The password is stored only after a success. A refused one must not come back in the log-in
  // form at the next start.
  EXPECT_FALSE(keyring_->contains("password"));
}

TEST_F(LoginOnline, ATakenUserNameSaysSo) {
  // Two runs against the same service: the first creates the account, the second asks for the same
  // name with another address. The name is thus the only value that can clash.
  for (const char* email : {"frank@example.com", "frank2@example.com"}) {
    GameRun run(options());
    fill(run, view::kCreateUser, "frank");
    fill(run, view::kCreateEmail, email);
    fill(run, view::kCreatePassword, "pw-frank-1");
    press(run, view::kCreateButton);
    // Waits for either outcome, so a pass that ends in the wrong one is reported at once by the
    // checks below instead of running to the time limit.
    ASSERT_TRUE(
        run.stepUntil([&] { return onlineAtMenu(run) || run.main().popup().isOpen(); }, 30'000));
    if (std::string(email) == "frank@example.com") {
      EXPECT_EQ(run.current(), "menu");
    } else {
      EXPECT_EQ(popupText(run, "popup.text"), "The user name is already taken.");
      EXPECT_EQ(run.engine().title(), "");
    }
  }
}

// Two presses before the answer: both succeed, and the second success's
// connection request, refused while the first is under way, goes through the
// reconnection rule without nesting and without a second connection.
TEST_F(LoginOnline, ASecondSuccessRepeatsTheStepsAndKeepsTheOneConnection) {
  {
    // Only prepares the account and the remembered values. The run after this block can then log
    // in without typing anything.
    GameRun first(options());
    fill(first, view::kCreateUser, "erin");
    fill(first, view::kCreateEmail, "erin@example.com");
    fill(first, view::kCreatePassword, "pw-erin-1");
    press(first, view::kCreateButton);
    ASSERT_TRUE(first.stepUntil([&] { return onlineAtMenu(first); }, 30'000));
  }
  GameRun run(options());
  press(run, view::kLoginButton);
  press(run, view::kLoginButton);
  // Being online is not enough to stop here, as the first success alone brings that about. The
  // depth rises above 0 only once the second success has gone through the reconnection rule.
  ASSERT_TRUE(run.stepUntil(
      [&] { return onlineAtMenu(run) && run.main().listeners()->deepestReconnection() > 0; },
      30'000));
  room::RellixClient* client = run.main().room();
  // Lets any late effect of the second success happen first. The client must then still be the
  // same object, still connected, and a depth of exactly 1 shows that the reconnection did not
  // start another inside itself.
  run.step(300);
  EXPECT_EQ(run.main().room(), client);
  EXPECT_EQ(client->connectionState(), State::CONNECTED);
  EXPECT_EQ(client->userName(), "erin");
  EXPECT_EQ(run.main().listeners()->deepestReconnection(), 1);
  EXPECT_LE(run.state().delay, 1);
  EXPECT_EQ(run.current(), "menu");
}

}  // namespace
