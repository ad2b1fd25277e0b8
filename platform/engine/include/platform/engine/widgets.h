// Widgets built from display objects: buttons, lists of rows and a vertical
// scroll view. Create them through Group::newButton / newTableView /
// newScrollView; they live in the display tree like any other object.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/core/result.h"
#include "platform/engine/display.h"

namespace platform::engine {

inline constexpr double kWheelNotchUnits = 40;  // how far one notch of the mouse wheel scrolls

// A button: an image with a pressed image, or a text label alone.
struct ButtonOptions {
  std::string image{};         // normal image; empty for a text-only button
  std::string pressedImage{};  // shown while the finger is on it; empty: dims instead
  std::string label{};         // text-only buttons (or a caption over the image)
  double fontSize = 16;
  Color labelColor{1, 1, 1, 1};
  Color pressedLabelColor{0.6, 0.6, 0.6, 1};
  double width = 0, height = 0;   // 0: the image's natural size (text-only: the measured label)
  TouchListener onEvent{};        // every phase of the touch that began on the button
  Result<void> validate() const;  // every value out of its range, named (a Button requires none)
};

class Button : public Group {
 public:
  Button(Engine& engine, const ButtonOptions& options);
  double width() const override { return w_; }
  double height() const override { return h_; }
  bool pressed() const { return pressed_; }
  void setLabel(std::string text);

 private:
  friend class EngineImpl;
  void onTouch(const TouchEvent& event);
  ButtonOptions options_;
  double w_ = 0, h_ = 0;
  bool pressed_ = false;
  std::shared_ptr<Image> normal_{}, pressedImage_{};
  std::shared_ptr<Text> text_{};
};

struct RowRenderEvent {
  Group& row;  // put the row's content here; (0, 0) is the row's top-left corner
  int index;   // 0-based
  double width, height;
};
struct RowTouchEvent {
  int index;         // 0-based
  TouchPhase phase;  // Ended with tap = true is the row tap
  bool tap;          // the touch ended on the row without scrolling the list
};

struct TableViewOptions {
  double left = 0, top = 0, width = 320, height = 480;
  bool hideBackground = false;  // the default background is a white panel
  Color backgroundColor{1, 1, 1, 1};
  std::function<void(RowRenderEvent&)> onRowRender{};  // called once when a row is inserted
  std::function<void(const RowTouchEvent&)> onRowTouch{};
  Result<void> validate() const;  // every value out of its range, named (a TableView requires none)
};

// A list of rows that scrolls vertically when dragged; its content is clipped.
class TableView : public Group {
 public:
  TableView(Engine& engine, const TableViewOptions& options);
  double width() const override { return options_.width; }
  double height() const override { return options_.height; }
  void insertRow(double rowHeight = 40);
  void deleteAllRows();
  int rowCount() const { return static_cast<int>(rows_.size()); }
  Group& row(int index) { return *rows_.at(static_cast<std::size_t>(index)); }
  double scrollY() const;   // 0 at the top; negative as the content moves up
  void scrollTo(double y);  // clamped to the rows' extent

 private:
  friend class EngineImpl;
  void onTouch(const TouchEvent& event);
  TableViewOptions options_;
  std::shared_ptr<Rectangle> background_{};
  std::shared_ptr<Group> content_{};
  std::vector<std::shared_ptr<Group>> rows_{};
  double contentHeight_ = 0;
  double dragStartScroll_ = 0;
  bool scrolling_ = false;
  int touchedRow_ = -1;
};

struct ScrollViewOptions {
  double left = 0, top = 0, width = 320, height = 480;
  double scrollHeight = 480;  // height of the scrollable content
  bool horizontalScrollDisabled = true;
  bool hideBackground = false;
  Color backgroundColor{1, 1, 1, 1};
  Result<void> validate()
      const;  // every value out of its range, named (a ScrollView requires none)
};

// A vertically scrolling view. Put objects into content(); their positions are
// relative to the content's top-left corner. Children that want a drag to
// scroll call takeFocus() with their touch. The mouse wheel over a scroll
// view or a list scrolls it by kWheelNotchUnits a notch.
class ScrollView : public Group {
 public:
  ScrollView(Engine& engine, const ScrollViewOptions& options);
  double width() const override { return options_.width; }
  double height() const override { return options_.height; }
  Group& content() { return *content_; }
  void insertContent(std::shared_ptr<DisplayObject> child) { content_->insert(std::move(child)); }
  // Takes over the touch in progress: its owner gets "cancelled", the view scrolls from here.
  void takeFocus(const TouchEvent& event);
  double scrollY() const;  // 0 at the top; down to height - scrollHeight
  void scrollTo(double y);

 private:
  friend class EngineImpl;
  void onTouch(const TouchEvent& event);
  ScrollViewOptions options_;
  std::shared_ptr<Rectangle> background_{};
  std::shared_ptr<Group> content_{};
  double dragStartScroll_ = 0;
  double dragStartY_ = 0;
};

}  // namespace platform::engine
