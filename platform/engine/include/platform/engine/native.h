// Native controls: single-line text fields and alerts. A field made through
// a Screen belongs to it: it is drawn just above that screen's view and moves
// and fades with it, so that a screen sliding in over it covers it; it takes
// touches only while its screen is the frontmost (shown, or coming in); the
// screen removes it when it is discarded. A field made through the Engine, and every alert, is
// drawn above every screen and the overlay.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.h"
#include "platform/engine/types.h"

namespace platform::engine {

class Engine;
class Group;

// The phases of one editing session. A session ends with exactly one of
// Submitted (Enter) or Ended (focus moved elsewhere, a touch outside, Tab, Escape).
enum class EditPhase { Began, Editing, Submitted, Ended };
struct EditEvent {
  EditPhase phase;
  std::string text{};  // the field's text at this moment
};

struct TextFieldOptions {
  double x = 160, y = 240;  // centre
  double width = 180, height = 40;
  std::string placeholder{};  // shown, greyed, while the text is empty
  bool secure = false;        // shows a bullet for each character
  double fontSize = 16;
  std::function<void(const EditEvent&)> onEdit{};
  Result<void> validate() const;  // every value out of its range, named (a TextField requires none)
};

class TextField {
 public:
  TextField(Engine& engine, const TextFieldOptions& options);
  ~TextField();
  TextField(const TextField&) = delete;
  TextField& operator=(const TextField&) = delete;

  double x() const { return o_.x; }
  double y() const { return o_.y; }
  void setPosition(double x, double y) { o_.x = x, o_.y = y; }
  double width() const { return o_.width; }
  double height() const { return o_.height; }
  Bounds bounds() const { return {o_.x - o_.width / 2, o_.y - o_.height / 2, o_.width, o_.height}; }
  const std::string& text() const { return text_; }
  void setText(std::string text) { text_ = std::move(text); }  // no edit event
  const std::string& placeholder() const { return o_.placeholder; }
  bool secure() const { return o_.secure; }
  std::string shownText() const;  // what is drawn: bullets for secure fields
  double alpha() const { return alpha_; }
  void setAlpha(double a);
  bool visible() const { return visible_; }
  void setVisible(bool v) { visible_ = v; }
  void setOnEdit(std::function<void(const EditEvent&)> fn) { o_.onEdit = std::move(fn); }

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }

  bool focused() const;
  void focus();       // takes the keyboard focus ("began"); ends another field's session
  void blur();        // ends the session ("ended") if focused
  void removeSelf();  // gone from the screen; no further events
  bool removed() const { return removed_; }

 private:
  friend class EngineImpl;
  Engine* engine_;
  TextFieldOptions o_;
  std::string text_{};
  std::string name_{};
  double alpha_ = 1;
  bool visible_ = true;
  bool removed_ = false;
  // The view of the screen the field belongs to; never set for an Engine's field.
  std::weak_ptr<Group> screenView_{};
  bool ofScreen_ = false;
};

// How an alert closed: the 0-based index of the button pressed, or absent
// when it was closed another way (Escape, the back action, Engine::cancel).
struct AlertResult {
  std::optional<int> button{};
  bool cancelled() const { return !button.has_value(); }
};

struct AlertOptions {
  std::string title{};
  std::string message{};
  std::vector<std::string> buttons{};  // at least one is advisable; none: only cancel closes it
  std::function<void(const AlertResult&)> onComplete{};
};

// What the scene reader sees of an open (or queued) alert.
struct AlertInfo {
  Id id;
  std::string title{};
  std::string message{};
  std::vector<std::string> buttons{};
};

}  // namespace platform::engine
