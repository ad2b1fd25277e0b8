/*
 * Shows a form to create an account and one to log in, sends either to the cloud user service, and
 * handles both answers through one pair of callbacks. A button press commits its form's fields,
 * copies name and password into the game state and makes the request. Success stores the
 * credentials and then, from a timer, starts the room client, moves to the menu and connects.
 * Failure gathers reasons for one popup. An answer can come after the screen has gone, so the
 * callbacks hold its Forms weakly and check Main's lifetime token first.
 */
#include "game/login.h"

#include <algorithm>
#include <array>

#include "cloud_client/OrvaneException.h"
#include "cloud_client/ResponseCallback.h"
#include "cloud_client/User.h"
#include "cloud_client/UserService.h"
#include "cloud_client/Util.h"
#include "game/main.h"
#include "game/rellix_listeners.h"
#include "game/screen_flow.h"
#include "platform/core/trace.h"
#include "room_client/RellixClient.h"

namespace game {

using namespace platform::engine;

namespace {

constexpr double kFieldX = 120;
constexpr double kFieldWidth = 180;
constexpr double kFieldHeight = 40;
constexpr double kEditingY = 200;  // where a field moves while it is edited
constexpr double kButtonScale = 0.5;
constexpr double kPressedAlpha = 0.3;
constexpr double kAfterCallbackMs = 1;  // out of the cloud callback into a timer
constexpr int kRecoveryAllowance = 8;
constexpr const char* kGameTitle = "Table Hockey";

struct FieldLayout {
  const char* name;
  double y;
  const char* placeholder;
  bool secure;
  // Names the Committed member that belongs to the field, so filling, editing and committing can
  // all be loops over one table.
  std::optional<std::string> Login::Committed::*value;
};

// Create form (user name, email, password), then the login form (user name, password).
constexpr std::size_t kCreateForm = 0, kCreateFormSize = 3;
// These are index ranges into kFields: rows 0 to 2 are the create form and rows 3 to 4 the login
// form. Adding or moving a row means changing them too.
constexpr std::size_t kLoginForm = 3, kLoginFormSize = 2;
constexpr std::array<FieldLayout, 5> kFields{{
    {loginview::kCreateUser, 258, "Enter A Username:", false, &Login::Committed::myUsername},
    {loginview::kCreateEmail, 300, "Enter An Email:", false, &Login::Committed::myEmail},
    {loginview::kCreatePassword, 342, "Enter A Password:", true, &Login::Committed::myPassword},
    {loginview::kUser, 420, "Enter A Username:", false, &Login::Committed::myUserName2},
    {loginview::kPassword, 462, "Enter Your Password:", true, &Login::Committed::myPassword2},
}};

// The boxes whose values the cloud client checks, by the names its messages give them.
struct NamedBox {
  const char* argument;
  const char* reason;
};
constexpr NamedBox kNamedBoxes[] = {
    {"UserName", "Enter a user name."},
    {"Password", "Enter a password."},
    {"EmailId", "Enter an email address."},
};

}  // namespace

// Turns a cloud failure into a sentence for the player. The client's own checks carry no code for
// the box at fault, so the message is compared with the texts cloud::Util builds: a blank
// "Password" box gives "Enter a password." A message that matches nothing is shown as it is, and
// an empty one becomes a general refusal.
std::string loginProblemReason(const cloud::OrvaneException& error) {
  using Kind = cloud::OrvaneExceptionKind;
  const std::string& message = error.getMessage();
  switch (error.getKind()) {
    case Kind::Client:
      for (const NamedBox& box : kNamedBoxes) {
        if (message == cloud::Util::nullMessage(box.argument) ||
            message == cloud::Util::blankMessage(box.argument)) {
          return box.reason;
        }
      }
      // Compared as an ending, so whatever comes before it in the message does not matter.
      if (message.ends_with(cloud::Util::invalidEmailMessage(""))) {
        return "The email address is not valid.";
      }
      break;
    case Kind::Network:
      return "The game cannot reach the server. Please check your network connection.";
    case Kind::EmptyAnswer:
    case Kind::NotJsonAnswer:
    case Kind::NoFault:
      return "The server's answer could not be read. Please try again later.";
    case Kind::Fault:
      break;
  }
  return message.empty() ? "The server refused the request. Please try again later." : message;
}

// What the requests' answers may still reach after the screen has gone.
struct Login::Forms {
  Committed committed;
  // In the order of kFields: the same index gives a field and its layout.
  std::array<std::shared_ptr<TextField>, kFields.size()> fields;
  std::shared_ptr<Image> createButton;
  Id createTouch = 0;
  // The reasons of the failures reported since the last popup was asked for:
  // one press can fail several ways at once (every box left blank).
  std::vector<std::string> reasons;

  // A button sends what its form's fields show, edited to the end or not.
  void commit(std::size_t first, std::size_t count) {
    for (std::size_t i = first; i < first + count; ++i)
      committed.*kFields[i].value = fields[i]->text();
  }
  void hideFields() {
    for (auto& field : fields) field->setAlpha(0);
  }
  // After a success the create button no longer answers touches.
  void retireCreateButton() {
    // Zero means the listener is already gone, so a second success changes nothing.
    if (createTouch == 0) return;
    createButton->removeTouchListener(createTouch);
    createTouch = 0;
    // A touch in progress may have dimmed the button, and with the listener removed its end would
    // no longer restore it.
    createButton->setAlpha(1);
  }
};

namespace {

// The ten steps that follow a success, 1 ms after it.
void goOnline(Main& main) {
  GameState& state = main.state();
  Engine& engine = main.engine();
  state.gameActive = false;
  engine.setActivityIndicator(false);
  // Has to come before loadListeners, which registers the listeners with the client only while
  // creating them, and only if a client exists.
  room::RellixClient& client = main.startRoomClient();
  engine.addFrameListener([&main, alive = main.alive()] {
    if (alive.lock()) main.gameLoop();
  });
  main.loadListeners();
  client.setRecoveryAllowance(kRecoveryAllowance);
  engine.screens().go(std::string(kMenu), flow::kLoginToMenu);
  // Connecting comes after the listeners are registered, so they are in place for what the
  // connection reports.
  client.connectWithUserName(state.name);
  state.disconnectPause = false;
  platform::trace("login: connecting to the room server as " + state.name.value_or("(none)"));
}

void onLoginSuccess(Main& main, const std::weak_ptr<Login::Forms>& forms,
                    const cloud::OrvaneResult& result) {
  // An answer without a user ends here: nothing is stored and no connection is started.
  const auto user = result.record<cloud::User>();
  if (!user) {
    platform::trace("login: the answer holds no user");
    return;
  }
  // Name and email only: the session the service opened is never shown.
  platform::trace("login: user " + user->getUserName().value_or("(none)"));
  platform::trace("login: email " + user->getEmail().value_or("(none)"));
  GameState& state = main.state();
  state.myLoggedUserName = user->getUserName();
  // Two players' windows on one desktop tell each other apart by the name.
  if (user->getUserName())
    main.engine().setTitle(std::string(kGameTitle) + ": " + *user->getUserName());
  main.saveData().writeData(kKeyUser, user->getUserName().value_or(""), "w");
  // The password is the typed one, which the button press put into the state before the request;
  // the name above is the one the service returned.
  main.saveData().writeData(kKeyPassword, state.password.value_or(""), "w");
  if (auto f = forms.lock()) f->retireCreateButton();
  // Captures nothing of this screen, which may be gone when the timer fires; goOnline works on
  // main alone.
  main.engine().after(kAfterCallbackMs, [&main, alive = main.alive()] {
    if (alive.lock()) goOnline(main);
  });
}

void onLoginException(Main& main, const std::weak_ptr<Login::Forms>& forms,
                      const cloud::OrvaneException& error) {
  platform::trace("login: " + error.getMessage());
  platform::trace("login: application error code " + error.getAppErrorCode());
  platform::trace("login: HTTP error code " + error.getHttpErrorCode());
  platform::trace("login: details " + error.getDetails());
  const std::string reason = loginProblemReason(error);
  if (auto f = forms.lock()) {
    // The reasons of one press go into one popup, each once.
    const bool first = f->reasons.empty();
    if (std::find(f->reasons.begin(), f->reasons.end(), reason) == f->reasons.end())
      f->reasons.push_back(reason);
    // Only the first failure sets the timer; those that follow before it fires just add their
    // reason. If three blank boxes bring three failures, the first goes on to the timer, the other
    // two return here, and the popup shows three lines.
    if (!first) return;
  }
  main.engine().after(kAfterCallbackMs, [&main, forms, reason, alive = main.alive()] {
    if (!alive.lock()) return;
    // The captured reason is the fallback for when the forms have gone; otherwise the gathered
    // list replaces it.
    std::string text = reason;
    if (auto f = forms.lock()) {
      text.clear();
      for (const std::string& r : f->reasons) text += (text.empty() ? "" : "\n") + r;
      // Emptied so that the next failure counts as a first one again and asks for its own popup.
      f->reasons.clear();
    }
    main.popup().makePopup(kLoginProblemTitle, text, Popup::kShowLoginFields);
    if (auto f = forms.lock()) f->hideFields();
    main.engine().setActivityIndicator(false);
  });
}

}  // namespace

// Valid only after build, which creates forms_.
const Login::Committed& Login::committed() const {
  return forms_->committed;
}

void Login::build() {
  setDiscardWhenHidden(true);
  // Sets state.userService, through which both buttons make their requests.
  main_.loadCloudClient();
  main_.state().gameActive = true;
  // Has to exist before the callbacks below take weak pointers to it and before buildFields and
  // buildButtons fill it.
  forms_ = std::make_shared<Forms>();

  // userResponseCallBack, for both requests.
  cloud::ResponseCallback userResponseCallBack{
      .onSuccess =
          [main = &main_, forms = std::weak_ptr<Forms>(forms_),
           alive = main_.alive()](const cloud::OrvaneResult& result) {
            if (alive.lock()) onLoginSuccess(*main, forms, result);
          },
      .onException =
          [main = &main_, forms = std::weak_ptr<Forms>(forms_),
           alive = main_.alive()](const cloud::OrvaneException& error) {
            if (alive.lock()) onLoginException(*main, forms, error);
          },
  };

  view().newImage("bg4.png", 160, 240);
  view().newImage("network.png", 160, 240);

  buildFields();
  buildButtons(userResponseCallBack);

  // The shake rule stays for the rest of the run, after this screen has gone.
  engine().addShakeListener([main = &main_, alive = main_.alive()] {
    if (!alive.lock()) return;
    platform::trace("login: the device was shaken");
    // Before the first successful login there is no room client, and a shake only leaves a trace
    // line.
    if (room::RellixClient* client = main->room()) client->disconnect();
  });
}

void Login::buildFields() {
  // Only the login form is prefilled. The loop below copies a remembered value into its field, and
  // an absent one leaves the field untouched.
  forms_->committed.myUserName2 = main_.saveData().readData(kKeyUser);
  forms_->committed.myPassword2 = main_.saveData().readData(kKeyPassword);

  std::vector<std::weak_ptr<TextField>> shownAgain;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const FieldLayout& layout = kFields[i];
    auto field = newTextField({.x = kFieldX,
                               .y = layout.y,
                               .width = kFieldWidth,
                               .height = kFieldHeight,
                               .placeholder = layout.placeholder,
                               .secure = layout.secure});
    field->setName(layout.name);
    if (const auto& remembered = forms_->committed.*layout.value) field->setText(*remembered);
    // The field owns this listener, so a shared pointer inside it would keep the field alive for
    // good; a raw one is enough.
    TextField* raw = field.get();
    // Capturing layout by reference is sound because kFields lives as long as the program.
    field->setOnEdit([this, raw, &layout](const EditEvent& event) {
      switch (event.phase) {
        case EditPhase::Began:
          raw->setPosition(kFieldX, kEditingY);
          break;
        case EditPhase::Editing:
          // The text of secure fields is kept out of the trace.
          if (!layout.secure)
            platform::traceDetail(std::string("login: ") + layout.name + ": " + event.text);
          break;
        case EditPhase::Submitted:
        case EditPhase::Ended:
          forms_->committed.*layout.value = event.text;
          // Puts the field back in its own row after the move made when editing began. Submitted
          // and Ended may both arrive; the second only repeats the same values.
          raw->setPosition(kFieldX, layout.y);
          break;
      }
    });
    forms_->fields[i] = field;
    shownAgain.push_back(field);
  }
  // The popup gets weak pointers, so it does not keep the fields alive after the screen has gone.
  main_.popup().setLoginFields(std::move(shownAgain));
}

void Login::buildButtons(const cloud::ResponseCallback& userResponseCallBack) {
  // Adds the dimming and the action to a button and returns the listener's id. The create button
  // keeps that id so that retireCreateButton can remove the listener; the login button's id is not
  // needed.
  auto pressable = [](Image& button, std::function<void()> action) {
    return button.addTouchListener([&button, action = std::move(action)](const TouchEvent& e) {
      if (e.phase == TouchPhase::Began) button.setAlpha(kPressedAlpha);
      if (e.phase == TouchPhase::Cancelled) button.setAlpha(1);
      if (e.phase == TouchPhase::Ended) {
        button.setAlpha(1);
        action();
      }
    });
  };

  forms_->createButton = view().newImage("join.png", 260, 300);
  forms_->createButton->setScale(kButtonScale, kButtonScale);
  forms_->createButton->setName(loginview::kCreateButton);
  forms_->createTouch = pressable(*forms_->createButton, [this, userResponseCallBack] {
    GameState& state = main_.state();
    forms_->commit(kCreateForm, kCreateFormSize);
    const Committed& values = forms_->committed;
    // Name and password go into the state before the request, because the answer's handlers read
    // them from there: onLoginSuccess stores the password and goOnline connects under the name.
    state.password = values.myPassword;
    state.name = values.myUsername;
    platform::trace("login: creating the account " + values.myUsername.value_or("(none)"));
    if (state.userService) {
      state.userService->createUser(values.myUsername, values.myPassword, values.myEmail,
                                    userResponseCallBack);
    }
  });

  auto loginButton = view().newImage("login.png", 260, 440);
  loginButton->setScale(kButtonScale, kButtonScale);
  loginButton->setName(loginview::kLoginButton);
  pressable(*loginButton, [this, userResponseCallBack] {
    GameState& state = main_.state();
    forms_->commit(kLoginForm, kLoginFormSize);
    const Committed& values = forms_->committed;
    state.password = values.myPassword2;
    state.name = values.myUserName2;
    platform::trace("login: logging in as " + values.myUserName2.value_or("(none)"));
    if (state.userService) {
      state.userService->authenticate(values.myUserName2, values.myPassword2, userResponseCallBack);
    }
    // goOnline and the failure popup switch this off, both from a timer, so a failure reported
    // during authenticate itself is still followed by the switch-off.
    engine().setActivityIndicator(true);
  });
}

}  // namespace game
