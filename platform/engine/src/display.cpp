/*
 * Keeps the scene tree: a group owns its children through shared pointers, and each child points
 * back with a plain parent_ that must be kept in step by hand. Child order is drawing order, the
 * last child in front. Taking an object out of its group raises treeVersion, which the frame loop
 * hands to the physics, and removal also clears the touch listeners of the whole subtree.
 */
#include <algorithm>
#include <cmath>

#include "engine_impl.h"
#include "platform/core/trace.h"

namespace platform::engine {

DisplayObject::~DisplayObject() = default;

void DisplayObject::setAlpha(double a) {
  alpha_ = std::clamp(a, 0.0, 1.0);
}

// x_ and y_ are the centre, so half the scaled size is added; abs keeps this right for a flipped
// object. Left 10, width 40 and xScale -0.5 give 10 + 20 / 2 = 20. A later change of scale keeps
// the centre, not this corner.
void DisplayObject::setTopLeft(double left, double top) {
  x_ = left + std::abs(width() * xScale_) / 2;
  y_ = top + std::abs(height() * yScale_) / 2;
}

Bounds DisplayObject::contentBounds() const {
  // Compose the transforms from the root down to this object.
  std::vector<const DisplayObject*> chain;
  for (const DisplayObject* o = this; o != nullptr; o = o->parent_) chain.push_back(o);
  Transform t;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) t = t.child(**it);
  return t.box(*this);
}

Id DisplayObject::addTouchListener(TouchListener listener) {
  const Id id = engine_->impl().newId();
  touchListeners_.push_back({id, std::move(listener)});
  return id;
}

void DisplayObject::removeTouchListener(Id id) {
  std::erase_if(touchListeners_, [id](const ListenerEntry& e) { return e.id == id; });
}

// Goes by the topmost ancestor, so everything inside a removed group counts as removed too, though
// its own parent_ is still set.
bool DisplayObject::removed() const {
  const DisplayObject* top = this;
  while (top->parent_ != nullptr) top = top->parent_;
  return top != engine_->impl().root.get();
}

void DisplayObject::removeSelf() {
  auto keep = shared_from_this();  // the parent may hold the last reference
  if (parent_ != nullptr) {
    ++engine_->impl().treeVersion;
    auto& siblings = parent_->children_;
    std::erase_if(siblings, [this](const auto& c) { return c.get() == this; });
    parent_ = nullptr;
  }
  EngineImpl::dropSubtree(*this);
}

void DisplayObject::toFront() {
  if (parent_ == nullptr) return;
  auto& siblings = parent_->children_;
  auto it = std::find_if(siblings.begin(), siblings.end(),
                         [this](const auto& c) { return c.get() == this; });
  // Moves one child to the end and keeps the order of the rest: b in [a b c d] gives [a c d b].
  if (it != siblings.end()) std::rotate(it, it + 1, siblings.end());
}

void DisplayObject::toBack() {
  if (parent_ == nullptr) return;
  auto& siblings = parent_->children_;
  auto it = std::find_if(siblings.begin(), siblings.end(),
                         [this](const auto& c) { return c.get() == this; });
  // The same towards the start: c in [a b c d] gives [c a b d].
  if (it != siblings.end()) std::rotate(siblings.begin(), it, it + 1);
}

// Clears listeners all the way down but leaves the children attached, so a removed group that is
// still held elsewhere keeps its contents.
void EngineImpl::dropSubtree(DisplayObject& object) {
  object.touchListeners_.clear();
  if (auto* group = dynamic_cast<Group*>(&object)) {
    for (auto& child : group->children_) dropSubtree(*child);
  }
}

// A child held elsewhere outlives its group; without this its parent_ would dangle and removed()
// would follow it.
Group::~Group() {
  for (auto& child : children_) child->parent_ = nullptr;
}

// The factories below all come through here, so a new object is in front of its siblings and has
// its parent set before any further setup runs.
template <typename T, typename... A>
std::shared_ptr<T> Group::adopt(A&&... args) {
  auto object = std::make_shared<T>(engine(), std::forward<A>(args)...);
  object->parent_ = this;
  children_.push_back(object);
  return object;
}

std::shared_ptr<Image> Group::newImage(const std::string& asset) {
  const ImageSize size = engine().imageSize(asset);
  return adopt<Image>(asset, double(size.width), double(size.height));
}

std::shared_ptr<Image> Group::newImage(const std::string& asset, double x, double y) {
  auto image = newImage(asset);
  image->setPosition(x, y);
  return image;
}

std::shared_ptr<Text> Group::newText(const TextOptions& options) {
  auto text = adopt<Text>(options);
  text->setPosition(options.x, options.y);
  return text;
}

std::shared_ptr<Rectangle> Group::newRect(double x, double y, double width, double height) {
  auto rect = adopt<Rectangle>(width, height);
  rect->setPosition(x, y);
  return rect;
}

std::shared_ptr<Group> Group::newGroup() {
  return adopt<Group>();
}

std::shared_ptr<Button> Group::newButton(const ButtonOptions& options) {
  auto button = adopt<Button>(options);
  EngineImpl::initButton(*button);
  return button;
}

std::shared_ptr<TableView> Group::newTableView(const TableViewOptions& options) {
  auto table = adopt<TableView>(options);
  EngineImpl::initTableView(*table);
  return table;
}

std::shared_ptr<ScrollView> Group::newScrollView(const ScrollViewOptions& options) {
  auto view = adopt<ScrollView>(options);
  EngineImpl::initScrollView(*view);
  return view;
}

void Group::insert(std::shared_ptr<DisplayObject> child) {
  insert(children_.size(), std::move(child));
}

// Moves the child here from the group that had it. The walk up the parents refuses a cycle, which
// would make recursive walks such as find() endless.
void Group::insert(std::size_t index, std::shared_ptr<DisplayObject> child) {
  if (!child || child.get() == this) return;
  for (const Group* g = this; g != nullptr; g = g->parent_) {
    if (g == child.get()) {
      trace("engine: a group cannot be inserted into its own subtree");
      return;
    }
  }
  if (Group* old = child->parent_) {
    ++engine().impl().treeVersion;
    std::erase_if(old->children_, [&](const auto& c) { return c.get() == child.get(); });
  }
  child->parent_ = this;
  // Clamped only now, because leaving the old group may have shortened this same list: with three
  // children, insert(3, first) must use index 2.
  index = std::min(index, children_.size());
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
}

void Group::removeAll() {
  // children_ is emptied first, so it is already in its final state while listeners and children
  // are destroyed.
  auto children = std::move(children_);
  children_.clear();
  if (!children.empty()) ++engine().impl().treeVersion;
  for (auto& child : children) {
    child->parent_ = nullptr;
    EngineImpl::dropSubtree(*child);
  }
}

// Depth first in child order: a match inside an earlier group wins over a later sibling of the
// same name.
DisplayObject* Group::find(const std::string& name) const {
  for (const auto& child : children_) {
    if (child->name() == name) return child.get();
    if (auto* group = dynamic_cast<const Group*>(child.get())) {
      if (DisplayObject* found = group->find(name)) return found;
    }
  }
  return nullptr;
}

Image::Image(Engine& engine, std::string asset, double naturalWidth, double naturalHeight)
    : DisplayObject(engine),
      asset_(std::move(asset)),
      naturalW_(naturalWidth),
      naturalH_(naturalHeight),
      w_(naturalWidth),
      h_(naturalHeight) {}

Text::Text(Engine& engine, const Group::TextOptions& options)
    : DisplayObject(engine), options_(options) {}

double Text::width() const {
  if (options_.width > 0) return options_.width;
  return engine().textMeasurer().measure(options_.text, options_.fontSize, options_.bold, 0).x;
}

// A set height counts only together with a set width; otherwise the text is measured, wrapped at
// the width if there is one.
double Text::height() const {
  if (options_.width > 0 && options_.height > 0) return options_.height;
  return engine()
      .textMeasurer()
      .measure(options_.text, options_.fontSize, options_.bold, options_.width)
      .y;
}

// No clip yet means b alone. Boxes that do not meet give size 0, never a negative one: 0 to 10 and
// 20 to 30 give left 20 and width max(0, 10 - 20) = 0.
std::optional<Bounds> intersect(const std::optional<Bounds>& a, const Bounds& b) {
  if (!a) return b;
  const double l = std::max(a->left, b.left), t = std::max(a->top, b.top);
  const double r = std::min(a->left + a->width, b.left + b.width);
  const double bt = std::min(a->top + a->height, b.top + b.height);
  return Bounds{l, t, std::max(0.0, r - l), std::max(0.0, bt - t)};
}

bool clipsChildren(const DisplayObject& o) {
  return dynamic_cast<const TableView*>(&o) != nullptr ||
         dynamic_cast<const ScrollView*>(&o) != nullptr;
}

}  // namespace platform::engine
