// The display tree: groups, images, text and rectangles. Each object is owned
// by its parent group (a screen's view, the overlay, or a group inside them);
// the game holds shared handles, which stay safe to use after the object has
// been removed (a removed object is simply not drawn or touched any more).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/input.h"
#include "platform/engine/types.h"

namespace platform::engine {

class Engine;
class Group;
class Image;
class Text;
class Rectangle;
class Button;
class TableView;
class ScrollView;
struct ButtonOptions;
struct TableViewOptions;
struct ScrollViewOptions;

using TouchListener = std::function<void(const TouchEvent&)>;

class DisplayObject : public std::enable_shared_from_this<DisplayObject> {
 public:
  virtual ~DisplayObject();
  DisplayObject(const DisplayObject&) = delete;
  DisplayObject& operator=(const DisplayObject&) = delete;

  // Position of the object's centre (a group: of its origin), in its parent's units.
  double x() const { return x_; }
  double y() const { return y_; }
  void setX(double x) { x_ = x; }
  void setY(double y) { y_ = y; }
  void setPosition(double x, double y) { x_ = x, y_ = y; }
  // Places the object so that its own box has this top-left corner.
  void setTopLeft(double left, double top);
  double xScale() const { return xScale_; }
  double yScale() const { return yScale_; }
  void setScale(double xs, double ys) { xScale_ = xs, yScale_ = ys; }
  void setXScale(double s) { xScale_ = s; }
  void setYScale(double s) { yScale_ = s; }
  double alpha() const { return alpha_; }  // 0..1, multiplied down the tree
  void setAlpha(double a);
  bool visible() const { return visible_; }
  void setVisible(bool v) { visible_ = v; }
  double rotation() const { return rotation_; }  // degrees clockwise; drawn only, not hit-tested
  void setRotation(double degrees) { rotation_ = degrees; }

  // Unscaled size of the object's own box (a group: 0 x 0).
  virtual double width() const { return 0; }
  virtual double height() const { return 0; }
  // The drawn box in content units (scales and parents applied).
  Bounds contentBounds() const;

  // A name for tests and the headless scene reader; not unique, not shown.
  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }

  // Touches on this object (hit test, topmost first). The object that gets
  // "began" keeps the touch until it ends or is cancelled.
  Id addTouchListener(TouchListener listener);
  void removeTouchListener(Id id);
  bool hasTouchListeners() const { return !touchListeners_.empty(); }
  // Hidden objects never hit; fully transparent ones hit only when this is set.
  void setHitTestable(bool on) { hitTestable_ = on; }
  bool hitTestable() const { return hitTestable_; }

  Group* parent() const { return parent_; }
  bool removed() const;  // not inside the live tree any more
  void removeSelf();     // detaches from the parent; drops listeners, body and animations
  void toFront();        // top of the parent's stacking order
  void toBack();

  Engine& engine() const { return *engine_; }

 protected:
  explicit DisplayObject(Engine& engine) : engine_(&engine) {}

 private:
  friend class Group;
  friend class EngineImpl;
  Engine* engine_;
  Group* parent_ = nullptr;
  double x_ = 0, y_ = 0, xScale_ = 1, yScale_ = 1, alpha_ = 1, rotation_ = 0;
  bool visible_ = true;
  bool hitTestable_ = false;
  std::string name_{};
  struct ListenerEntry {
    Id id;
    TouchListener fn{};
  };
  std::vector<ListenerEntry> touchListeners_{};
};

// Children draw in insertion order, the last on top.
class Group : public DisplayObject {
 public:
  explicit Group(Engine& engine) : DisplayObject(engine) {}
  ~Group() override;

  std::shared_ptr<Image> newImage(const std::string& asset);  // natural size from the file
  std::shared_ptr<Image> newImage(const std::string& asset, double x, double y);
  struct TextOptions {
    std::string text{};
    double x = 0, y = 0;           // centre
    double width = 0, height = 0;  // a box to wrap in; 0 x 0: one line
    double fontSize = 14;
    Color color{1, 1, 1, 1};
    Align align = Align::Center;  // within the box (one line: around x)
    bool bold = false;
  };
  std::shared_ptr<Text> newText(const TextOptions& options);
  std::shared_ptr<Rectangle> newRect(double x, double y, double width, double height);
  std::shared_ptr<Group> newGroup();
  std::shared_ptr<Button> newButton(const ButtonOptions& options);
  std::shared_ptr<TableView> newTableView(const TableViewOptions& options);
  std::shared_ptr<ScrollView> newScrollView(const ScrollViewOptions& options);

  // Moves an object (from wherever it is) into this group, on top or at index.
  void insert(std::shared_ptr<DisplayObject> child);
  void insert(std::size_t index, std::shared_ptr<DisplayObject> child);
  void removeAll();  // drops every child (and their listeners, bodies, animations)
  std::size_t numChildren() const { return children_.size(); }
  const std::shared_ptr<DisplayObject>& child(std::size_t i) const { return children_.at(i); }
  const std::vector<std::shared_ptr<DisplayObject>>& children() const { return children_; }
  // The first object in this subtree with this name, depth first; null if none.
  DisplayObject* find(const std::string& name) const;

 private:
  friend class DisplayObject;
  friend class EngineImpl;
  template <typename T, typename... A>
  std::shared_ptr<T> adopt(A&&... args);
  std::vector<std::shared_ptr<DisplayObject>> children_{};
};

class Image : public DisplayObject {
 public:
  Image(Engine& engine, std::string asset, double naturalWidth, double naturalHeight);
  const std::string& asset() const { return asset_; }
  double naturalWidth() const { return naturalW_; }  // 0 when the file is missing or unreadable
  double naturalHeight() const { return naturalH_; }
  double width() const override { return w_; }
  double height() const override { return h_; }
  void setSize(double width, double height) { w_ = width, h_ = height; }  // stretches the image

 private:
  std::string asset_{};
  double naturalW_, naturalH_, w_, h_;
};

class Text : public DisplayObject {
 public:
  Text(Engine& engine, const Group::TextOptions& options);
  const std::string& text() const { return options_.text; }
  void setText(std::string text) { options_.text = std::move(text); }
  double fontSize() const { return options_.fontSize; }
  void setFontSize(double size) { options_.fontSize = size; }
  Color color() const { return options_.color; }
  void setColor(Color c) { options_.color = c; }
  Align align() const { return options_.align; }
  bool bold() const { return options_.bold; }
  bool wraps() const { return options_.width > 0; }
  double width() const override;  // the box, or the measured line
  double height() const override;

 private:
  Group::TextOptions options_;
};

class Rectangle : public DisplayObject {
 public:
  Rectangle(Engine& engine, double width, double height)
      : DisplayObject(engine), w_(width), h_(height) {}
  double width() const override { return w_; }
  double height() const override { return h_; }
  void setSize(double width, double height) { w_ = width, h_ = height; }
  Color fill() const { return fill_; }
  void setFill(Color c) { fill_ = c; }

 private:
  double w_, h_;
  Color fill_{1, 1, 1, 1};
};

}  // namespace platform::engine
