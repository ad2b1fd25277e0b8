#include "game/popup.h"

#include "platform/core/trace.h"

namespace game {

using namespace platform::engine;

// Registrations check the lifetime token, so the popup may go before or after the engine.
Popup::~Popup() = default;

void Popup::makePopup(const std::string& title, const std::string& text, int followUp) {
  if (open_) return;  // the open popup's title, text and follow-up stand
  open_ = true;
  closing_ = false;
  followUp_ = followUp;

  // The popup's objects belong to no screen: a change of screen leaves them up.
  Group& overlay = engine_.overlay();
  image_ = overlay.newImage("popup.png", 160, 240);
  image_->setSize(640, 960);
  image_->setName("popup.image");
  title_ = overlay.newText({.text = title, .x = 160, .y = 132, .fontSize = 18, .bold = true});
  title_->setName("popup.title");
  text_ = overlay.newText(
      {.text = text, .x = 160, .y = 300, .width = 200, .height = 240, .fontSize = 15});
  text_->setName("popup.text");

  touchListener_ = engine_.addTouchListener(
      [this, alive = std::weak_ptr<int>(lifetime_)](const TouchEvent& event) {
        if (alive.lock()) onTouch(event);
      });
  state_.gameActive = false;
}

void Popup::onTouch(const TouchEvent& event) {
  if (event.phase != TouchPhase::Ended || !open_ || closing_) return;
  closing_ = true;
  AnimateOptions fade;
  fade.timeMs = 1;
  fade.alpha = 0;
  engine_.animate(*image_, fade);
  engine_.animate(*title_, fade);
  fade.onComplete = [this, alive = std::weak_ptr<int>(lifetime_)] {
    if (alive.lock()) close();
  };
  engine_.animate(*text_, fade);
}

void Popup::close() {
  for (auto* object :
       {static_cast<DisplayObject*>(image_.get()), static_cast<DisplayObject*>(title_.get()),
        static_cast<DisplayObject*>(text_.get())}) {
    object->removeSelf();
  }
  image_.reset();
  title_.reset();
  text_.reset();
  state_.gameActive = true;
  open_ = false;
  closing_ = false;
  engine_.cancel(touchListener_);
  touchListener_ = 0;
  checkFollowUp();
}

void Popup::checkFollowUp() {
  if (followUp_ != kShowLoginFields) return;
  // Only the login fields: a later screen's own fields (the menu's friend
  // input) are not this popup's to show.
  for (const auto& weak : loginFields_) {
    if (auto field = weak.lock(); field && !field->removed()) {
      field->setAlpha(1);
      field->setVisible(true);
    }
  }
}

}  // namespace game
