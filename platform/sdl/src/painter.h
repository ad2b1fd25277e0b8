// Draws the engine's draw list with an SDL renderer: images (loaded once per
// renderer), rectangles and text, clipped and scaled by the viewport. Shared
// by the window and the offscreen renderer, so both draw the same pixels.
#pragma once

#include <SDL.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/core/result.h"
#include "platform/engine/draw.h"
#include "platform/engine/types.h"
#include "text_cache.h"

namespace platform::sdl {

class Painter {
 public:
  // The renderer stays the caller's and must outlive the painter.
  Painter(SDL_Renderer* renderer, Fonts& fonts, std::filesystem::path assetDir);
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  // Clears to black, then draws every command; the work is flushed before return.
  void render(const engine::DrawList& list, const engine::Viewport& viewport);
  // Reads the renderer's whole output (before any present) and writes a PNG.
  Result<void> writePng(const std::filesystem::path& file);

 private:
  SDL_Texture* image(const std::string& name);
  static SDL_Rect visibleRect(const std::optional<engine::Bounds>& clip,
                              const engine::Viewport& vp);
  void setClip(const std::optional<engine::Bounds>& clip, const engine::Viewport& vp);
  void copy(SDL_Texture* texture, const SDL_Rect* src, const SDL_FRect& dst, double rotation,
            int flip);
  void copyVisiblePart(SDL_Texture* texture, const SDL_FRect& dst, int flip,
                       const SDL_Rect& visible);
  void fillRect(const engine::DrawCommand& c, const engine::Viewport& vp, engine::Color color,
                double alpha);

  SDL_Renderer* renderer_;
  std::filesystem::path assetDir_;
  TextCache texts_;
  std::unordered_map<std::string, SDL_Texture*> images_;  // null: missing, drawn as a placeholder
  std::unordered_set<SDL_Texture*> opaque_;               // images without an alpha channel
};

}  // namespace platform::sdl
