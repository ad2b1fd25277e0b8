// Fonts, text measuring and text textures for the SDL front-end.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

#include <list>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/engine/draw.h"

namespace platform::sdl {

class Fonts {
 public:
  Fonts(std::string regular, std::string bold)
      : regular_(std::move(regular)), bold_(std::move(bold)) {}
  ~Fonts();
  TTF_Font* get(int pixelSize, bool bold);  // null when the font file cannot be opened
  // Lines of the text broken at '\n' and, when wrapWidth > 0, between words.
  std::vector<std::string> wrap(const std::string& text, TTF_Font* font, int wrapWidth);

 private:
  std::string regular_, bold_;
  std::map<std::pair<int, bool>, TTF_Font*> fonts_;
};

class TtfMeasurer final : public engine::TextMeasurer {
 public:
  explicit TtfMeasurer(Fonts& fonts) : fonts_(fonts) {}
  engine::Vec2 measure(const std::string& text, double fontSize, bool bold,
                       double wrapWidth) override;

 private:
  Fonts& fonts_;
};

// White text textures (tinted at draw time), least recently used dropped first.
class TextCache {
 public:
  TextCache(SDL_Renderer* renderer, Fonts& fonts) : renderer_(renderer), fonts_(fonts) {}
  ~TextCache();
  struct Entry {
    SDL_Texture* texture = nullptr;
    int width = 0, height = 0;
  };
  const Entry* get(const std::string& text, int pixelSize, bool bold, int wrapWidth,
                   engine::Align align);

 private:
  using Key = std::tuple<std::string, int, bool, int, int>;
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  SDL_Renderer* renderer_;
  Fonts& fonts_;
  std::list<Key> order_;
  struct Slot {
    Entry entry;
    std::list<Key>::iterator at;
  };
  std::unordered_map<Key, Slot, KeyHash> entries_;
  static constexpr std::size_t kCapacity = 400;
};

}  // namespace platform::sdl
