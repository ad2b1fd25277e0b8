// popup: one message over whatever screen is showing, until a touch ends
// anywhere; then a 1 ms fade, and the caller's follow-up runs. At most one is
// open: a second makePopup while one is open is ignored. The popup does not
// take touches for itself; the controls under it keep responding.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/state.h"
#include "platform/engine/engine.h"

namespace game {

class Popup {
 public:
  // Follow-up kinds: 1 makes the login screen's text fields visible again;
  // every other kind does nothing.
  static constexpr int kShowLoginFields = 1;

  Popup(platform::engine::Engine& engine, GameState& state) : engine_(engine), state_(state) {}
  ~Popup();
  Popup(const Popup&) = delete;
  Popup& operator=(const Popup&) = delete;

  void makePopup(const std::string& title, const std::string& text, int followUp);
  void checkFollowUp();
  // The fields that follow-up kind 1 shows again: the login screen's five,
  // handed over when it builds them.
  void setLoginFields(std::vector<std::weak_ptr<platform::engine::TextField>> fields) {
    loginFields_ = std::move(fields);
  }

  bool isOpen() const { return open_; }
  int followUp() const { return followUp_; }

 private:
  void onTouch(const platform::engine::TouchEvent& event);
  void close();

  platform::engine::Engine& engine_;
  GameState& state_;
  bool open_ = false;
  bool closing_ = false;
  int followUp_ = 0;
  platform::engine::Id touchListener_ = 0;
  std::shared_ptr<platform::engine::Image> image_;
  std::shared_ptr<platform::engine::Text> title_;
  std::shared_ptr<platform::engine::Text> text_;
  std::vector<std::weak_ptr<platform::engine::TextField>> loginFields_;
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace game
