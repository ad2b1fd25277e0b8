/*
 * Builds and drives three touch widgets: a button, a table of rows and a scrolling panel. Their
 * constructors only check the options; the EngineImpl init functions create the child objects and
 * register a listener that passes touches to onTouch. Tables and scroll views move by shifting
 * content_ inside the frame, so its y is the one record of the scroll position. That position runs
 * from 0 at the top to negative values further down, and the scrollTo methods keep it in range.
 */
#include <algorithm>
#include <cmath>

#include "engine_impl.h"
#include "platform/core/config_check.h"

namespace platform::engine {

namespace {
constexpr double kScrollSlop = 10;  // units a finger may move before a tap becomes a scroll
}

// --- Button

Result<void> ButtonOptions::validate() const {
  return ConfigCheck()
      .positive("fontSize", fontSize)
      .atLeast("width", width, 0.0)
      .atLeast("height", height, 0.0)
      .result();
}

Button::Button(Engine& engine, const ButtonOptions& options) : Group(engine), options_(options) {
  requireValid(options.validate(), "Button");
}

void EngineImpl::initButton(Button& b) {
  const ButtonOptions& o = b.options_;
  // A width or height of 0 means the natural one: that of the image, or of the measured label when
  // there is no image. pressedImage counts only together with image.
  if (!o.image.empty()) {
    b.normal_ = b.newImage(o.image);
    b.w_ = o.width > 0 ? o.width : b.normal_->naturalWidth();
    b.h_ = o.height > 0 ? o.height : b.normal_->naturalHeight();
    b.normal_->setSize(b.w_, b.h_);
    if (!o.pressedImage.empty()) {
      b.pressedImage_ = b.newImage(o.pressedImage);
      b.pressedImage_->setSize(b.w_, b.h_);
      b.pressedImage_->setVisible(false);
    }
  }
  if (!o.label.empty() || o.image.empty()) {
    b.text_ = b.newText({.text = o.label, .fontSize = o.fontSize, .color = o.labelColor});
    if (o.image.empty()) {
      const Vec2 size = b.engine().textMeasurer().measure(o.label, o.fontSize, false, 0);
      b.w_ = o.width > 0 ? o.width : size.x;
      b.h_ = o.height > 0 ? o.height : size.y;
    }
  }
  b.addTouchListener([&b](const TouchEvent& e) { b.onTouch(e); });
}

void Button::setLabel(std::string text) {
  if (text_) text_->setText(std::move(text));
}

void Button::onTouch(const TouchEvent& event) {
  // The handler called at the end may drop the last other reference to this button; keep holds it
  // until the method returns.
  auto keep = shared_from_this();
  switch (event.phase) {
    case TouchPhase::Began:
      pressed_ = true;
      break;
    case TouchPhase::Moved:
      pressed_ = contentBounds().contains(event.x, event.y);
      break;
    case TouchPhase::Ended:
    case TouchPhase::Cancelled:
      pressed_ = false;
      break;
  }
  if (pressedImage_) {
    pressedImage_->setVisible(pressed_);
    if (normal_) normal_->setVisible(!pressed_);
  } else if (normal_) {
    normal_->setAlpha(pressed_ ? 0.6 : 1.0);
  }
  if (text_) text_->setColor(pressed_ ? options_.pressedLabelColor : options_.labelColor);
  if (options_.onEvent) {
    TouchListener fn = options_.onEvent;
    fn(event);
  }
}

// --- TableView

Result<void> TableViewOptions::validate() const {
  return ConfigCheck().atLeast("width", width, 0.0).atLeast("height", height, 0.0).result();
}

TableView::TableView(Engine& engine, const TableViewOptions& options)
    : Group(engine), options_(options) {
  requireValid(options.validate(), "TableView");
}

// Table views and scroll views share their frame: placed by their top-left
// corner, an optional background, and a content group whose origin is that
// corner, moved to scroll.
template <typename Panel>
void EngineImpl::initScrollingPanel(Panel& p) {
  const auto& o = p.options_;
  // The position is the middle of the panel, so left = 20 with width 200 gives x = 120, and
  // content_ at -100 puts its origin back at 20.
  p.setPosition(o.left + o.width / 2, o.top + o.height / 2);
  if (!o.hideBackground) {
    p.background_ = p.newRect(0, 0, o.width, o.height);
    p.background_->setFill(o.backgroundColor);
  }
  p.content_ = p.newGroup();
  p.content_->setPosition(-o.width / 2, -o.height / 2);
  p.addTouchListener([&p](const TouchEvent& e) { p.onTouch(e); });
}

void EngineImpl::initTableView(TableView& t) {
  initScrollingPanel(t);
}

double TableView::scrollY() const {
  return content_->y() + options_.height / 2;
}

void TableView::scrollTo(double y) {
  // With height 300 and rows of 500 in total the range is -200 to 0. Rows that fit give 0 to 0,
  // and min also keeps the lower limit of clamp from exceeding the upper one.
  const double lowest = std::min(0.0, options_.height - contentHeight_);
  content_->setY(-options_.height / 2 + std::clamp(y, lowest, 0.0));
}

void TableView::insertRow(double rowHeight) {
  auto row = content_->newGroup();
  row->setPosition(0, contentHeight_);
  if (!options_.hideBackground) {
    auto line = row->newRect(options_.width / 2, rowHeight - 0.5, options_.width, 1);
    line->setFill({0.8, 0.8, 0.8, 1});
  }
  // The height and the list are updated before onRowRender runs, so the handler finds the new row
  // counted, and row keeps it alive even if the handler empties the table.
  contentHeight_ += rowHeight;
  rows_.push_back(row);
  if (options_.onRowRender) {
    RowRenderEvent event{*row, static_cast<int>(rows_.size()) - 1, options_.width, rowHeight};
    auto fn = options_.onRowRender;
    fn(event);
  }
}

void TableView::deleteAllRows() {
  content_->removeAll();
  rows_.clear();
  contentHeight_ = 0;
  content_->setY(-options_.height / 2);
}

void TableView::onTouch(const TouchEvent& event) {
  auto keep = shared_from_this();
  const Bounds box = contentBounds();
  const double scale = box.height > 0 && options_.height > 0 ? box.height / options_.height : 1;
  auto rowAt = [&](double y) {
    // Undoes the scale and the scroll: with box.top 100, scale 1 and scrollY -40, a touch at y 130
    // is at 70 in the content, which is row 1 when rows are 50 high.
    const double inContent = (y - box.top) / scale - scrollY();
    double top = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      // A row's height is the distance to the next row, or to contentHeight_ for the last one. A
      // touch on a border belongs to the row below.
      const double h =
          i + 1 < rows_.size() ? rows_[i + 1]->y() - rows_[i]->y() : contentHeight_ - rows_[i]->y();
      if (inContent >= top && inContent < top + h) return static_cast<int>(i);
      top += h;
    }
    return -1;
  };
  auto report = [&](TouchPhase phase, bool tap) {
    if (touchedRow_ < 0 || !options_.onRowTouch) return;
    auto fn = options_.onRowTouch;
    fn(RowTouchEvent{touchedRow_, phase, tap});
  };
  switch (event.phase) {
    case TouchPhase::Began:
      scrolling_ = false;
      dragStartScroll_ = scrollY();
      touchedRow_ = rowAt(event.y);
      report(TouchPhase::Began, false);
      break;
    case TouchPhase::Moved: {
      // Once set, scrolling_ stays on until the next touch begins, so a finger that returns to its
      // start doesn't count as a tap.
      if (std::abs(event.y - event.yStart) > kScrollSlop) scrolling_ = true;
      if (scrolling_) scrollTo(dragStartScroll_ + (event.y - event.yStart) / scale);
      break;
    }
    case TouchPhase::Ended:
      report(TouchPhase::Ended, !scrolling_);
      touchedRow_ = -1;
      break;
    case TouchPhase::Cancelled:
      report(TouchPhase::Cancelled, false);
      touchedRow_ = -1;
      break;
  }
}

// --- ScrollView

Result<void> ScrollViewOptions::validate() const {
  return ConfigCheck()
      .atLeast("width", width, 0.0)
      .atLeast("height", height, 0.0)
      .atLeast("scrollHeight", scrollHeight, 0.0)
      .result();
}

ScrollView::ScrollView(Engine& engine, const ScrollViewOptions& options)
    : Group(engine), options_(options) {
  requireValid(options.validate(), "ScrollView");
}

void EngineImpl::initScrollView(ScrollView& s) {
  initScrollingPanel(s);
}

double ScrollView::scrollY() const {
  return content_->y() + options_.height / 2;
}

void ScrollView::scrollTo(double y) {
  const double lowest = std::min(0.0, options_.height - options_.scrollHeight);
  content_->setY(-options_.height / 2 + std::clamp(y, lowest, 0.0));
}

void ScrollView::takeFocus(const TouchEvent& event) {
  engine().impl().takeFocus(*this, event);
}

void ScrollView::onTouch(const TouchEvent& event) {
  const Bounds box = contentBounds();
  const double scale = box.height > 0 && options_.height > 0 ? box.height / options_.height : 1;
  switch (event.phase) {
    case TouchPhase::Began:
      dragStartScroll_ = scrollY();
      // Kept from the event itself instead of yStart, so the view scrolls from where it got its
      // Began. There is no slop here: the first move already scrolls.
      dragStartY_ = event.y;
      break;
    case TouchPhase::Moved:
      scrollTo(dragStartScroll_ + (event.y - dragStartY_) / scale);
      break;
    case TouchPhase::Ended:
    case TouchPhase::Cancelled:
      break;
  }
}

}  // namespace platform::engine
