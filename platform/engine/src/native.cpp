/*
 * Implements the text field's handle and computes where the parts of an alert box go. A field
 * holds its own text and options, while focus lives in Engine::Impl as a single pointer, so focus,
 * blur and removal are forwarded there and do nothing once the field is removed. The alert layout
 * is computed afresh from the options and measured text and keeps no state; touch routing uses the
 * same function to find the button hit.
 */
#include <algorithm>

#include "engine_impl.h"
#include "platform/core/config_check.h"

namespace platform::engine {

Result<void> TextFieldOptions::validate() const {
  return ConfigCheck()
      .atLeast("width", width, 0.0)
      .atLeast("height", height, 0.0)
      .positive("fontSize", fontSize)
      .result();
}

TextField::TextField(Engine& engine, const TextFieldOptions& options)
    : engine_(&engine), o_(options) {
  requireValid(options.validate(), "TextField");
}

TextField::~TextField() = default;

void TextField::setAlpha(double a) {
  alpha_ = std::clamp(a, 0.0, 1.0);
}

std::string TextField::shownText() const {
  if (!o_.secure) return text_;
  std::string bullets;
  for (unsigned char c : text_) {
    // Continuation bytes are skipped, so "é" (two bytes) shows one bullet.
    if ((c & 0xC0) != 0x80) bullets += "\xE2\x80\xA2";  // one bullet per character
  }
  return bullets;
}

bool TextField::focused() const {
  return !removed_ && engine_->impl().focused == this;
}

void TextField::focus() {
  if (!removed_) engine_->impl().focusField(*this);
}

void TextField::blur() {
  if (focused()) engine_->impl().endEditing(EditPhase::Ended);
}

void TextField::removeSelf() {
  if (!removed_) engine_->impl().removeField(*this);
}

// A native-looking box in the middle of the screen: title, message, then the
// buttons side by side (two or fewer) or stacked (more).
AlertLayout layoutAlert(const AlertOptions& alert, TextMeasurer& measurer, const Viewport& vp) {
  AlertLayout l;
  l.dim = {-vp.offsetX / vp.scale, 0, vp.deviceContentWidth(), vp.deviceContentHeight()};
  constexpr double kWidth = 260, kPad = 14, kButtonHeight = 40;
  const Vec2 title = measurer.measure(alert.title, 17, true, kWidth - 2 * kPad);
  const Vec2 message = measurer.measure(alert.message, 14, false, kWidth - 2 * kPad);
  const std::size_t n = alert.buttons.size();
  const bool row = n <= 2;
  const double buttonsHeight = n == 0 ? 0 : (row ? kButtonHeight : kButtonHeight * double(n));
  // With a title 20 high, a message 17 high and two buttons: 14 + 20 + 8 + 17 + 14 + 40 = 113, so
  // the box, centred on (160, 240), starts at 183.5 and its buttons at 256.5.
  const double height = kPad + title.y + 8 + message.y + kPad + buttonsHeight;
  l.box = {160 - kWidth / 2, 240 - height / 2, kWidth, height};
  l.titleWidth = kWidth - 2 * kPad;
  l.titleHeight = title.y;
  l.titleCentre = {160, l.box.top + kPad + title.y / 2};
  l.message = {l.box.left + kPad, l.box.top + kPad + title.y + 8, kWidth - 2 * kPad, message.y};
  const double buttonsTop = l.box.top + height - buttonsHeight;
  // Same order as the options: routeTouch passes the position in this list to chooseAlert as the
  // button index.
  for (std::size_t i = 0; i < n; ++i) {
    if (row) {
      const double w = kWidth / double(n);
      l.buttons.push_back({l.box.left + w * double(i), buttonsTop, w, kButtonHeight});
    } else {
      l.buttons.push_back(
          {l.box.left, buttonsTop + kButtonHeight * double(i), kWidth, kButtonHeight});
    }
  }
  return l;
}

}  // namespace platform::engine
