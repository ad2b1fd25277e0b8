#include "game/main.h"

#include "game/screen_flow.h"
#include "game/single_game.h"
#include "placeholder_screen.h"
#include "platform/core/trace.h"

namespace game {

using namespace platform::engine;

Main::Main(Engine& engine)
    : engine_(engine),
      saveData_(engine.documents(), engine.credentials()),
      popup_(engine, state_) {}

// The engine may outlive the game (tests) or be torn down first (the device
// runner): the registrations check the lifetime token instead of being cancelled.
Main::~Main() = default;

void Main::start(const MainOptions& options) {
  state_.disconnectTime = 0;
  state_.disconnectPause = true;
  inviteHandler_ = std::make_unique<InviteHandler>();
  registerScreens();

  std::string first(kLogin);
  Transition transition = flow::kStartToLogin;
  if (!options.startScreen.empty()) {
    if (isScreenName(options.startScreen)) {
      first = options.startScreen;
      transition = flow::kImmediate;
    } else {
      platform::trace("main: no screen named \"" + options.startScreen +
                      "\"; starting at the login screen");
    }
  }
  engine_.screens().go(first, transition);
  engine_.setStatusBarHidden(true);
  engine_.addFrameListener([this, alive = std::weak_ptr<int>(lifetime_)] {
    if (alive.lock()) disconnectTimer();
  });
}

void Main::disconnectTimer() {
  if (!state_.disconnectPause) ++state_.disconnectTime;
  if (state_.disconnectTime <= kInactivityFrames) return;
  if (state_.rellixClient) state_.rellixClient->disconnect();
  state_.disconnectTime = 0;
  state_.disconnectPause = true;
  engine_.showAlert(
      {.title = kInactivityTitle,
       .message = kInactivityMessage,
       .buttons = {kInactivityButton},
       .onComplete = [this, alive = std::weak_ptr<int>(lifetime_)](const AlertResult&) {
         if (alive.lock()) connectAgain();
       }});
}

void Main::connectAgain() {
  if (state_.rellixClient) state_.rellixClient->connectWithUserName(state_.name.value_or(""));
  state_.disconnectPause = false;
}

void Main::registerScreens() {
  ScreenManager& screens = engine_.screens();
  for (std::string_view name : kScreenNames) {
    if (name == kSingleGame) {
      screens.add(std::string(name), [this] { return std::make_unique<SingleGame>(*this); });
    } else {
      screens.add(std::string(name), [this, name] { return makePlaceholderScreen(*this, name); });
    }
  }
}

}  // namespace game
