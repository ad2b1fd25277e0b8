// login: the first screen of every run, with two forms: one creates an
// account on the cloud service, the other logs in to one. A success makes the
// account's name the player's identity on the room server: the room client
// starts, connects with that name, and the menu comes in. The screen is
// discarded once hidden and not shown again.
//
// The answer to a request may come after the screen has gone (a second press
// answered after the first success): what it does then outlives the screen,
// and what it does to the forms is skipped.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cloud_client/ResponseCallback.h"
#include "platform/engine/screens.h"

namespace cloud {
class OrvaneException;
}

namespace game {

class Main;

// Names of the screen's objects (tests and the scene reader find them by these).
namespace loginview {
inline constexpr const char* kCreateUser = "login.createUser";
inline constexpr const char* kCreateEmail = "login.createEmail";
inline constexpr const char* kCreatePassword = "login.createPassword";
inline constexpr const char* kUser = "login.user";
inline constexpr const char* kPassword = "login.password";
inline constexpr const char* kCreateButton = "login.createButton";
inline constexpr const char* kLoginButton = "login.loginButton";
}  // namespace loginview

inline constexpr const char* kLoginProblemTitle = "There's A Problem";

// Why an account creation or a login failed, in the player's words: the
// cloud service's own message for a refusal ("The user name is already
// taken."), the box to fill in for a value the cloud client found missing,
// and a plain word for no answer or an unreadable one.
std::string loginProblemReason(const cloud::OrvaneException& error);

class Login final : public platform::engine::Screen {
 public:
  // The values committed from the forms: a field's text becomes its value
  // when its editing is submitted or ends, and when its form's button is
  // pressed, so that a button sends what its fields show. Each is absent
  // until then (the login form's two start as the remembered user name and
  // password).
  struct Committed {
    std::optional<std::string> myUsername;
    std::optional<std::string> myEmail;
    std::optional<std::string> myPassword;
    std::optional<std::string> myUserName2;
    std::optional<std::string> myPassword2;
  };

  explicit Login(Main& main) : main_(main) {}

  // Loads the cloud client (once per run), then the backgrounds, the five
  // fields, the two buttons and the shake rule.
  void build() override;

  const Committed& committed() const;

  // The fields, the create button and the committed values, shared with the
  // requests' callbacks, which may outlive the screen.
  struct Forms;

 private:
  void buildFields();
  void buildButtons(const cloud::ResponseCallback& userResponseCallBack);

  Main& main_;
  std::shared_ptr<Forms> forms_;
};

}  // namespace game
