// Draw data: what the engine emits each frame for a front-end to render, and
// the mapping of the content area onto a device screen.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/engine/types.h"

namespace platform::engine {

struct DrawCommand {
  enum class Kind { Image, Text, Rect };
  Kind kind = Kind::Rect;
  double cx = 0, cy = 0;  // centre, content units
  double width = 0, height = 0;
  double rotation = 0;  // degrees clockwise about the centre
  double alpha = 1;     // effective opacity, 0..1
  Color color;          // Rect fill, Text colour
  std::string image{};  // Image: asset name
  std::string text{};   // Text: UTF-8; lines broken at '\n' and, when wrap, at the box width
  double fontSize = 14;
  Align align = Align::Center;
  bool wrap = false;
  bool bold = false;
  std::optional<Bounds> clip{};  // content-unit box to clip to
  friend bool operator==(const DrawCommand&, const DrawCommand&) = default;
};

// Equal lists draw the same picture: a front-end may skip drawing a frame
// whose list equals the one on the screen.
struct DrawList {
  std::vector<DrawCommand> commands{};  // back to front
  Color clearColor{0, 0, 0, 1};
  friend bool operator==(const DrawList&, const DrawList&) = default;
};

// The content area scaled uniformly onto a device screen of pixelWidth x
// pixelHeight: against the top edge, centred horizontally, bars elsewhere.
struct Viewport {
  int pixelWidth = 320;
  int pixelHeight = 480;
  double scale = 1;                                                 // pixels per content unit
  double offsetX = 0;                                               // pixels of the left bar
  double offsetY = 0;                                               // always 0 (top edge)
  double deviceContentWidth() const { return pixelWidth / scale; }  // whole screen, in units
  double deviceContentHeight() const { return pixelHeight / scale; }
  Vec2 toContent(double px, double py) const {
    return {(px - offsetX) / scale, (py - offsetY) / scale};
  }
  Vec2 toPixels(double x, double y) const { return {offsetX + x * scale, offsetY + y * scale}; }
};
Viewport fitContent(int pixelWidth, int pixelHeight);

// Measures text for layout and hit tests; the SDL front-end installs one
// backed by its fonts, the default estimates from the font size.
class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // Size of the text in content units; wrapWidth > 0 breaks lines at that width.
  virtual Vec2 measure(const std::string& text, double fontSize, bool bold, double wrapWidth) = 0;
};

}  // namespace platform::engine
