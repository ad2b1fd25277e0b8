// Small helpers the screens share for their images and buttons.
#pragma once

#include <memory>

#include "platform/engine/display.h"
#include "platform/engine/input.h"

namespace game {

// An image centred on (x, y) at a uniform scale, named for the scene reader.
inline std::shared_ptr<platform::engine::Image> placeImage(platform::engine::Group& view,
                                                           const char* asset, double x, double y,
                                                           double scale, const char* name) {
  auto image = view.newImage(asset, x, y);
  image->setScale(scale, scale);
  image->setName(name);
  return image;
}

// A button acts when the touch that began on it ends on it: a touch that
// ends elsewhere is a change of mind.
inline bool endedOn(const platform::engine::TouchEvent& event) {
  return event.phase == platform::engine::TouchPhase::Ended && event.target &&
         event.target->contentBounds().contains(event.x, event.y);
}

}  // namespace game
