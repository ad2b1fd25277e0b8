// Turns the scene, the native controls and the alerts into draw commands.
#include <cmath>
#include <numbers>

#include "engine_impl.h"

namespace platform::engine {
namespace {

// Walks depth first and appends in tree order, so a group's children come out in the order the
// group holds them. A hidden or fully transparent object returns before the recursion and so takes
// its whole subtree with it. Transform carries no rotation, so each command gets just the object's
// own.
void emit(const DisplayObject& o, const Transform& parent, std::vector<DrawCommand>& out) {
  if (!o.visible()) return;
  const Transform t = parent.child(o);
  if (t.alpha <= 0) return;
  // A clip without area leaves nothing to show, so the subtree is skipped here too.
  if (t.clip && (t.clip->width <= 0 || t.clip->height <= 0)) return;
  DrawCommand c;
  c.cx = t.ox, c.cy = t.oy;
  c.rotation = o.rotation();
  c.alpha = t.alpha;
  c.clip = t.clip;
  if (const auto* image = dynamic_cast<const Image*>(&o)) {
    c.kind = DrawCommand::Kind::Image;
    c.image = image->asset();
    c.width = image->width() * t.sx;  // negative: flipped
    c.height = image->height() * t.sy;
    out.push_back(std::move(c));
  } else if (const auto* text = dynamic_cast<const Text*>(&o)) {
    if (text->text().empty()) return;
    c.kind = DrawCommand::Kind::Text;
    c.text = text->text();
    // The font follows the vertical scale alone, and its sign is dropped: size 16 under a scale of
    // -2 gives 32, not mirrored text.
    c.fontSize = text->fontSize() * std::abs(t.sy);
    c.color = text->color();
    c.align = text->align();
    c.bold = text->bold();
    c.wrap = text->wraps();
    c.width = std::abs(text->width() * t.sx);
    c.height = std::abs(text->height() * t.sy);
    out.push_back(std::move(c));
  } else if (const auto* rect = dynamic_cast<const Rectangle*>(&o)) {
    c.kind = DrawCommand::Kind::Rect;
    c.color = rect->fill();
    // The fill's own alpha multiplies the inherited one: a fill of 0.5 in a group at 0.5 draws at
    // 0.25.
    c.alpha *= rect->fill().a;
    c.width = std::abs(rect->width() * t.sx);
    c.height = std::abs(rect->height() * t.sy);
    out.push_back(std::move(c));
  } else if (const auto* group = dynamic_cast<const Group*>(&o)) {
    Transform inner = t;
    // Intersecting with the clip already in force keeps a nested scrolling view from showing
    // outside the outer one. The group itself adds no command.
    if (clipsChildren(o)) inner.clip = intersect(t.clip, t.box(o));
    for (const auto& child : group->children()) emit(*child, inner, out);
  }
}

// Bounds start at the top-left corner while draw commands are placed by their centre, hence the
// half sizes.
DrawCommand rect(Bounds b, Color color, double alpha) {
  DrawCommand c;
  c.kind = DrawCommand::Kind::Rect;
  c.cx = b.left + b.width / 2, c.cy = b.top + b.height / 2;
  c.width = b.width, c.height = b.height;
  c.color = color;
  c.alpha = alpha;
  return c;
}

DrawCommand text(std::string s, Bounds box, double size, Color color, Align align, bool wrap,
                 bool bold, double alpha) {
  DrawCommand c;
  c.kind = DrawCommand::Kind::Text;
  c.cx = box.left + box.width / 2, c.cy = box.top + box.height / 2;
  c.width = box.width, c.height = box.height;
  c.text = std::move(s);
  c.fontSize = size;
  c.color = color;
  c.align = align;
  c.wrap = wrap;
  c.bold = bold;
  c.alpha = alpha;
  return c;
}

// A field's box is drawn this far inside its touch box, above and below: a
// field keeps its full height for the finger but leaves the space about it
// to the art (a panel's edge, the screen's bottom edge).
constexpr double kFieldInsetY = 4;

}  // namespace

// A text field: a framed white box, the text (or the placeholder) and a caret,
// moved and faded with the view it belongs to (`at`).
void Engine::Impl::emitField(const TextField& f, const Transform& at,
                             std::vector<DrawCommand>& out) const {
  // The caller picks the fields and their order; this check and the alpha test below decide
  // whether one is drawn at all.
  if (!fieldShown(f)) return;
  const double a = f.alpha() * at.alpha;
  if (a <= 0) return;
  const Bounds box = f.bounds();
  // Capped at a quarter of the height so that a low field keeps at least half: a 30-unit box loses
  // 4 at each edge and draws 22 high, a 12-unit box loses 3 and draws 6.
  const double inset = std::min(kFieldInsetY, box.height / 4);
  // The view's offset moves the field, but its scale is not applied.
  const Bounds b{box.left + at.ox, box.top + at.oy + inset, box.width, box.height - 2 * inset};
  out.push_back(rect(b, {0.55, 0.55, 0.6, 1}, a));
  // The white box is one unit smaller on each side, so the grey one beneath remains as the frame.
  out.push_back(rect({b.left + 1, b.top + 1, b.width - 2, b.height - 2}, {1, 1, 1, 1}, a));
  const Bounds inner{b.left + 6, b.top, std::max(0.0, b.width - 12), b.height};
  const std::string shown = f.shownText();
  const double size = EngineImpl::fontSizeOf(f);
  DrawCommand t =
      shown.empty()
          ? text(f.placeholder(), inner, size, {0.6, 0.6, 0.6, 1}, Align::Left, false, false, a)
          : text(shown, inner, size, {0, 0, 0, 1}, Align::Left, false, false, a);
  // Text is neither wrapped nor shortened, so this clip is what stops a long entry at the frame.
  t.clip = b;
  if (!t.text.empty()) out.push_back(t);
  // The blink runs on engine time: on for 600 ms of each second, and frozen when no frames run.
  if (focused == &f && std::fmod(timeMs, 1000.0) < 600) {
    const double w = shown.empty() ? 0 : measurer->measure(shown, size, false, 0).x;
    const double caretInset = std::min(6.0, b.height / 4);
    // After overlong text the caret stays 3 units short of the right edge, still inside the frame.
    // With just a placeholder showing, w is 0 and it stands at the start.
    DrawCommand caret = rect({std::min(inner.left + w + 1, b.left + b.width - 3),
                              b.top + caretInset, 1.5, b.height - 2 * caretInset},
                             {0.1, 0.3, 0.9, 1}, a);
    out.push_back(caret);
  }
}

// Commands are appended from back to front: the tree, fields without a screen, the activity
// indicator, then the alert. A hidden root drops just the tree; the later parts are still added.
DrawList Engine::Impl::buildDrawList() const {
  DrawList list;
  auto& out = list.commands;
  // The tree, with each screen's fields just above that screen's view.
  if (root->visible()) {
    const Transform rootAt = Transform{}.child(*root);
    for (const auto& layer : root->children()) {
      if (layer != screensLayer) {
        emit(*layer, rootAt, out);
        continue;
      }
      // This layer does not go through emit(), so its visibility has to be tested here, or its
      // fields would still be drawn.
      if (!layer->visible()) continue;
      const Transform layerAt = rootAt.child(*layer);
      for (const auto& view : screensLayer->children()) {
        emit(*view, layerAt, out);
        if (!view->visible()) continue;
        const Transform viewAt = layerAt.child(*view);
        for (const auto& f : fields) {
          // A screen's field whose view has gone matches no view here, and ofScreen() keeps it out
          // of the loop below, so it is not drawn.
          if (EngineImpl::screenViewOf(*f) == view) emitField(*f, viewAt, out);
        }
      }
    }
  }
  // Fields of no screen, above everything but the activity indicator and alerts.
  for (const auto& f : fields) {
    if (!EngineImpl::ofScreen(*f)) emitField(*f, Transform{}, out);
  }

  if (activity) {
    out.push_back(rect({130, 210, 60, 60}, {0, 0, 0, 1}, 0.6));
    constexpr int kSpokes = 12;
    // The lead moves on one spoke every 5 frames, a full turn in 60.
    const int lead = static_cast<int>(frameCount / 5) % kSpokes;
    for (int k = 0; k < kSpokes; ++k) {
      const double angle = k * 2 * std::numbers::pi / kSpokes;
      // Adding kSpokes keeps the remainder from going negative. Alpha is 0.25 at the lead and
      // rises clockwise to about 0.94 at the spoke just behind it.
      DrawCommand spoke = rect({0, 0, 3, 9}, {1, 1, 1, 1},
                               0.25 + 0.75 * (((k - lead + kSpokes) % kSpokes) / double(kSpokes)));
      // Angle 0 points up and angles grow clockwise; (160, 240) is the centre of the panel above.
      spoke.cx = 160 + 13 * std::sin(angle);
      spoke.cy = 240 - 13 * std::cos(angle);
      spoke.rotation = angle * 180 / std::numbers::pi;
      out.push_back(spoke);
    }
  }

  // Just the front alert is drawn; later ones wait in the queue until it is gone.
  if (!alerts.empty()) {
    const AlertOptions& alert = alerts.front().options;
    const AlertLayout l = layoutAlert(alert, *measurer, viewport);
    out.push_back(rect(l.dim, {0, 0, 0, 1}, 0.4));
    out.push_back(rect(l.box, {0.96, 0.96, 0.97, 1}, 1));
    out.push_back(text(alert.title,
                       {l.titleCentre.x - l.titleWidth / 2, l.titleCentre.y - l.titleHeight / 2,
                        l.titleWidth, l.titleHeight},
                       17, {0, 0, 0, 1}, Align::Center, true, true, 1));
    if (!alert.message.empty()) {
      out.push_back(
          text(alert.message, l.message, 14, {0.1, 0.1, 0.1, 1}, Align::Center, true, false, 1));
    }
    for (std::size_t k = 0; k < l.buttons.size(); ++k) {
      const Bounds& b = l.buttons[k];
      out.push_back(rect({b.left, b.top, b.width, 1}, {0.75, 0.75, 0.78, 1}, 1));
      // A button level with the first one stands beside it and needs a vertical divider; stacked
      // buttons have just the line on top.
      if (k > 0 && l.buttons[k].top == l.buttons[0].top) {
        out.push_back(rect({b.left, b.top, 1, b.height}, {0.75, 0.75, 0.78, 1}, 1));
      }
      out.push_back(
          text(alert.buttons[k], b, 16, {0.0, 0.45, 1.0, 1}, Align::Center, false, k == 0, 1));
    }
  }
  return list;
}

}  // namespace platform::engine
