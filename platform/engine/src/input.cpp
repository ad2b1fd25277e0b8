// Input routing: touches to alerts, text fields and the scene; text and keys
// to the focused field; shakes and system events to their listeners.
#include <algorithm>
#include <cmath>

#include "engine_impl.h"
#include "physics.h"
#include "screens_impl.h"

namespace platform::engine {
namespace {

// The topmost object with touch listeners under (x, y), honouring clips.
std::shared_ptr<DisplayObject> hitTest(const std::shared_ptr<DisplayObject>& o,
                                       const Transform& parent, double x, double y) {
  // Children are tried last to first, since later ones lie on top, and before the group itself, so
  // a group's own listeners get only the touches its children let through. A hidden object shuts
  // out its whole subtree.
  if (!o->visible()) return nullptr;
  const Transform t = parent.child(*o);
  if (parent.clip && !parent.clip->contains(x, y)) return nullptr;
  if (auto* group = dynamic_cast<Group*>(o.get())) {
    Transform inner = t;
    if (clipsChildren(*o)) inner.clip = intersect(t.clip, t.box(*o));
    const auto& children = group->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (auto hit = hitTest(*it, inner, x, y)) return hit;
    }
  }
  if (!o->hasTouchListeners()) return nullptr;
  // A fully transparent object is passed over unless it is hitTestable. The test comes after the
  // children, so a transparent group can still hold a hitTestable child that takes the touch.
  if (t.alpha <= 0 && !o->hitTestable()) return nullptr;
  if (!t.box(*o).contains(x, y)) return nullptr;
  return o;
}

// The scroll views and lists under (x, y) along the topmost path into the
// tree, innermost first, honouring clips; false when the path found none.
bool scrollingPanelsAt(DisplayObject& o, const Transform& parent, double x, double y,
                       std::vector<DisplayObject*>& out) {
  if (!o.visible()) return false;
  const Transform t = parent.child(o);
  if (t.alpha <= 0) return false;
  if (parent.clip && !parent.clip->contains(x, y)) return false;
  auto* group = dynamic_cast<Group*>(&o);
  if (group == nullptr) return false;
  Transform inner = t;
  if (clipsChildren(o)) inner.clip = intersect(t.clip, t.box(o));
  const auto& children = group->children();
  bool found = false;
  for (auto it = children.rbegin(); it != children.rend() && !found; ++it) {
    found = scrollingPanelsAt(**it, inner, x, y, out);
  }
  // Added after its children have been searched, which puts the innermost first. Returning true
  // keeps the caller from searching siblings underneath.
  if (clipsChildren(o) && t.box(o).contains(x, y)) {
    out.push_back(&o);
    found = true;
  }
  return found;
}

void callObject(DisplayObject& o, const TouchEvent& event) {
  auto listeners = EngineImpl::listeners(o);  // a copy: a listener may remove the object
  for (auto& l : listeners) l.fn(event);
}

}  // namespace

// Items are handled one by one in queue order, so each sees what the ones before it changed: text
// queued after the choice that closes the last alert reaches the focused field.
void Engine::Impl::applyInput() {
  for (auto& item : input.take()) {
    if (auto* t = std::get_if<Input::Touch>(&item)) {
      routeTouch(t->phase, t->x, t->y);
    } else if (auto* text = std::get_if<Input::Text>(&item)) {
      textInput(text->utf8);
    } else if (auto* key = std::get_if<Key>(&item)) {
      keyInput(*key);
    } else if (std::holds_alternative<Input::Shake>(item)) {
      shakeListeners.call();
    } else if (auto* ev = std::get_if<SystemEvent>(&item)) {
      systemListeners.call(*ev);
      // Set after the listeners have run; items queued behind Exit are still applied by this loop.
      if (*ev == SystemEvent::Exit) quit = true;
    } else if (auto* choice = std::get_if<Input::AlertChoice>(&item)) {
      chooseAlert(choice->index);
    } else if (auto* wheel = std::get_if<Input::Wheel>(&item)) {
      wheelInput(wheel->x, wheel->y, wheel->notches);
    }
  }
}

// Began picks the route, alert before field before scene, and the touch keeps it to its end: one
// that began on the scene still goes there when an alert opens meanwhile.
void Engine::Impl::routeTouch(TouchPhase phase, double x, double y) {
  if (phase == TouchPhase::Began) {
    if (touch.active) routeTouch(TouchPhase::Cancelled, x, y);  // a lost "up": end that touch first
    touch = Touch{};
    touch.active = true;
    touch.xStart = x, touch.yStart = y;
    if (!alerts.empty()) {
      touch.route = Touch::Route::Alert;
      return;
    }
    for (auto it = fields.rbegin(); it != fields.rend(); ++it) {
      std::shared_ptr<TextField> f = *it;  // kept: an edit listener may remove it
      if (fieldTouchable(*f) && fieldBounds(*f).contains(x, y)) {
        touch.route = Touch::Route::Field;
        focusField(*f);
        return;
      }
    }
    if (focused != nullptr) endEditing(EditPhase::Ended);  // a touch elsewhere ends editing
    touch.route = Touch::Route::Scene;
    // Looked up after endEditing, whose listener may have changed the scene.
    touch.owner = hitTest(root, Transform{}, x, y);
  } else if (!touch.active) {
    return;  // moves and ends of a touch that never began
  }
  // A cancel at (0, 0) is taken as having no position and is reported at the start point: a touch
  // that began at (100, 40) is cancelled at (100, 40).
  if (phase == TouchPhase::Cancelled && x == 0 && y == 0) {
    x = touch.xStart, y = touch.yStart;
  }
  // The rest works on a copy, because listeners may change touch. On the last phase it is cleared
  // before they run, so a takeFocus from an Ended listener finds no active touch and does nothing.
  const Touch current = touch;
  if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) touch = Touch{};
  if (current.route == Touch::Route::Alert) {
    // Buttons act on release, by the release point alone. The alert may have been closed by a key
    // since the press.
    if (phase != TouchPhase::Ended || alerts.empty()) return;
    const AlertLayout layout = layoutAlert(alerts.front().options, *measurer, viewport);
    for (std::size_t k = 0; k < layout.buttons.size(); ++k) {
      if (layout.buttons[k].contains(x, y)) {
        chooseAlert(static_cast<int>(k));
        return;
      }
    }
    return;
  }
  if (current.route == Touch::Route::Field) return;
  TouchEvent event{phase, x, y, current.xStart, current.yStart, nullptr};
  if (auto owner = current.owner.lock(); owner && !owner->removed()) {
    event.target = owner.get();
    callObject(*owner, event);
  }
  event.target = nullptr;
  touchListeners.call(event);
}

void Engine::Impl::wheelInput(double x, double y, double notches) {
  if (!alerts.empty() || !std::isfinite(notches)) return;  // an alert holds the screen
  std::vector<DisplayObject*> panels;
  scrollingPanelsAt(*root, Transform{}, x, y, panels);
  // The innermost that can still move that way scrolls: a list at its end
  // (or too short to scroll) hands the wheel to the view around it.
  const double by = notches * kWheelNotchUnits;
  for (DisplayObject* panel : panels) {
    if (auto* scroll = dynamic_cast<ScrollView*>(panel)) {
      const double before = scroll->scrollY();
      scroll->scrollTo(before + by);
      if (scroll->scrollY() != before) return;
    } else if (auto* table = dynamic_cast<TableView*>(panel)) {
      const double before = table->scrollY();
      table->scrollTo(before + by);
      if (table->scrollY() != before) return;
    }
  }
}

void Engine::Impl::takeFocus(DisplayObject& newOwner, const TouchEvent& event) {
  if (!touch.active) return;
  auto previous = touch.owner.lock();
  // Reassigned before any listener runs, so later phases go to the new owner. The previous one
  // gets Cancelled, then the new one Began, so neither is left with half a touch.
  touch.owner = newOwner.weak_from_this();
  if (previous && previous.get() != &newOwner && !previous->removed()) {
    TouchEvent cancelled = event;
    cancelled.phase = TouchPhase::Cancelled;
    cancelled.target = previous.get();
    callObject(*previous, cancelled);
  }
  TouchEvent began = event;
  began.phase = TouchPhase::Began;
  began.target = &newOwner;
  callObject(newOwner, began);
}

void Engine::Impl::textInput(const std::string& utf8) {
  if (focused == nullptr || !alerts.empty()) return;
  std::string clean;
  for (char c : utf8) {
    // The cast matters: where char is signed, bytes from 0x80 up would be negative and fail the
    // test, losing non-ASCII letters. A line break between "a" and "b" is dropped, giving "ab".
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) clean += c;  // single line
  }
  if (clean.empty()) return;
  EngineImpl::textOf(*focused) += clean;
  emitEdit(*focused, EditPhase::Editing);
}

void Engine::Impl::keyInput(Key key) {
  if (key == Key::Escape && !alerts.empty()) {
    chooseAlert(-1);
    return;
  }
  if (focused == nullptr || !alerts.empty()) return;
  switch (key) {
    case Key::Enter:
      endEditing(EditPhase::Submitted);
      break;
    case Key::Escape:
    case Key::Tab:
      endEditing(EditPhase::Ended);
      break;
    case Key::Backspace: {
      std::string& t = EngineImpl::textOf(*focused);
      if (t.empty()) return;
      // Steps back over UTF-8 continuation bytes to remove a whole code point: for é (0xC3 0xA9) n
      // starts at 1, moves to 0 and both bytes go.
      std::size_t n = t.size() - 1;
      while (n > 0 && (static_cast<unsigned char>(t[n]) & 0xC0) == 0x80) --n;
      t.erase(n);
      emitEdit(*focused, EditPhase::Editing);
      break;
    }
  }
}

void Engine::Impl::chooseAlert(int index) {
  if (alerts.empty()) return;
  const auto& top = alerts.front();
  if (index >= static_cast<int>(top.options.buttons.size())) return;  // no such button: stays open
  // Taken off the queue before onComplete runs, so the callback may open another alert or choose
  // again without meeting this one.
  AlertEntry entry = std::move(alerts.front());
  alerts.pop_front();
  AlertResult result;
  if (index >= 0) result.button = index;
  if (entry.options.onComplete) entry.options.onComplete(result);
}

void Engine::Impl::focusField(TextField& field) {
  if (focused == &field || EngineImpl::removedOf(field)) return;
  // Holds the field through the Ended callback below, which may remove it, so that removedOf can
  // still be read. A field not in the list gets no focus.
  std::shared_ptr<TextField> keep;
  for (auto& f : fields) {
    if (f.get() == &field) keep = f;
  }
  if (!keep) return;
  if (focused != nullptr) endEditing(EditPhase::Ended);
  if (EngineImpl::removedOf(field)) return;
  focused = &field;
  emitEdit(field, EditPhase::Began);
}

void Engine::Impl::endEditing(EditPhase phase) {
  TextField* field = focused;
  if (field == nullptr) return;
  // Cleared before the event, so a field focused by the listener, even this one, stays focused.
  focused = nullptr;
  emitEdit(*field, phase);
}

void Engine::Impl::emitEdit(TextField& field, EditPhase phase) {
  // The field and a copy of its listener are held for the call, so the listener may remove the
  // field or replace itself. A field no longer in the list reports nothing.
  std::shared_ptr<TextField> keep;
  for (auto& f : fields) {
    if (f.get() == &field) keep = f;
  }
  if (!keep || !EngineImpl::onEditOf(field)) return;
  auto fn = EngineImpl::onEditOf(field);
  fn(EditEvent{phase, EngineImpl::textOf(field)});
}

// A field on a screen is also hidden with that screen's view. During a transition the fields of
// both screens can count as shown, while fieldTouchable accepts only the front one's.
bool Engine::Impl::fieldShown(const TextField& field) const {
  if (!field.visible() || field.alpha() <= 0 || field.removed()) return false;
  if (!EngineImpl::ofScreen(field)) return true;
  const auto view = EngineImpl::screenViewOf(field);
  return view && !view->removed() && view->visible() && view->alpha() > 0;
}

bool Engine::Impl::fieldTouchable(const TextField& field) const {
  if (!field.visible() || field.alpha() <= 0 || field.removed()) return false;
  if (!EngineImpl::ofScreen(field)) return true;
  // Only the frontmost screen's: the one shown, or coming in (however far
  // its fade has got).
  const auto& views = screensLayer->children();
  for (auto it = views.rbegin(); it != views.rend(); ++it) {
    if ((*it)->visible()) return *it == EngineImpl::screenViewOf(field);
  }
  return false;
}

Bounds Engine::Impl::fieldBounds(const TextField& field) const {
  Bounds b = field.bounds();
  // Follows the view while it slides: a field with left 20 on a view at x 100 has its left edge at
  // 120.
  if (const auto view = EngineImpl::screenViewOf(field)) {
    b.left += view->x();
    b.top += view->y();
  }
  return b;
}

// Focus is dropped without an Ended event. The erase comes last because it may destroy the field.
void Engine::Impl::removeField(TextField& field) {
  EngineImpl::removedOf(field) = true;
  if (focused == &field) focused = nullptr;
  std::erase_if(fields, [&](const auto& f) { return f.get() == &field; });
}

}  // namespace platform::engine
