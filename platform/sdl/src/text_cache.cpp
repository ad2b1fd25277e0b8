/*
 * Breaks text into lines, measures them for layout and renders them into white textures kept for
 * reuse. Fonts supplies both the font handle and the line breaks to TtfMeasurer and TextCache, so
 * the two agree on the lines when size, weight and width match. Fonts owns its handles and
 * TextCache its textures, so they must be destroyed before SDL_ttf and the renderer are shut down.
 */
#include "text_cache.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace platform::sdl {

Fonts::~Fonts() {
  for (auto& [key, font] : fonts_) {
    if (font != nullptr) TTF_CloseFont(font);
  }
}

TTF_Font* Fonts::get(int pixelSize, bool bold) {
  pixelSize = std::clamp(pixelSize, 1, 400);
  auto key = std::make_pair(pixelSize, bold);
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
  TTF_Font* font = TTF_OpenFont((bold ? bold_ : regular_).c_str(), pixelSize);
  if (font == nullptr && bold) font = TTF_OpenFont(regular_.c_str(), pixelSize);
  // A failed open is stored as null too, so a missing file is not tried again at every call.
  fonts_[key] = font;
  return font;
}

std::vector<std::string> Fonts::wrap(const std::string& text, TTF_Font* font, int wrapWidth) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  auto width = [&](const std::string& s) {
    int w = 0, h = 0;
    if (font != nullptr) TTF_SizeUTF8(font, s.c_str(), &w, &h);
    return w;
  };
  while (true) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string paragraph = text.substr(start, end - start);
    if (wrapWidth <= 0 || width(paragraph) <= wrapWidth) {
      lines.push_back(paragraph);
    } else {
      // Words join the line while it fits: with room for five equal-width characters, "aa bb cc"
      // gives "aa bb" and "cc". A word wider than wrapWidth is not split but overflows its own
      // line.
      std::string line;
      std::size_t i = 0;
      while (i <= paragraph.size()) {
        std::size_t j = std::min(paragraph.find(' ', i), paragraph.size());
        std::string word = paragraph.substr(i, j - i);
        std::string candidate = line.empty() ? word : line + " " + word;
        if (!line.empty() && width(candidate) > wrapWidth) {
          lines.push_back(line);
          line = word;
        } else {
          line = candidate;
        }
        i = j + 1;
      }
      lines.push_back(line);
    }
    if (end >= text.size()) break;
    start = end + 1;
  }
  return lines;
}

engine::Vec2 TtfMeasurer::measure(const std::string& text, double fontSize, bool bold,
                                  double wrapWidth) {
  TTF_Font* font = fonts_.get(static_cast<int>(std::lround(fontSize)), bold);
  // Estimate without wrapping: 10 bytes at size 20 give about 110 by 24.
  if (font == nullptr) return {text.size() * fontSize * 0.55, fontSize * 1.2};
  const auto lines = fonts_.wrap(text, font, static_cast<int>(std::floor(wrapWidth)));
  int widest = 0;
  for (const auto& line : lines) {
    int w = 0, h = 0;
    TTF_SizeUTF8(font, line.c_str(), &w, &h);
    widest = std::max(widest, w);
  }
  return {double(widest), double(TTF_FontLineSkip(font)) * double(lines.size())};
}

TextCache::~TextCache() {
  for (auto& [key, slot] : entries_) SDL_DestroyTexture(slot.entry.texture);
}

std::size_t TextCache::KeyHash::operator()(const Key& k) const {
  std::size_t h = std::hash<std::string>{}(std::get<0>(k));
  h ^= std::hash<int>{}(std::get<1>(k) * 31 + (std::get<2>(k) ? 7 : 0) + std::get<3>(k) * 131 +
                        std::get<4>(k)) +
       0x9e3779b9 + (h << 6) + (h >> 2);
  return h;
}

const TextCache::Entry* TextCache::get(const std::string& text, int pixelSize, bool bold,
                                       int wrapWidth, engine::Align align) {
  Key key{text, pixelSize, bold, wrapWidth, static_cast<int>(align)};
  if (auto it = entries_.find(key); it != entries_.end()) {
    // Splicing moves the list node without invalidating the iterator in the slot, so the hit
    // becomes the most recent entry with no key copied.
    order_.splice(order_.begin(), order_, it->second.at);
    return &it->second.entry;
  }
  TTF_Font* font = fonts_.get(pixelSize, bold);
  if (font == nullptr) return nullptr;
  const auto lines = fonts_.wrap(text, font, wrapWidth);
  const int skip = TTF_FontLineSkip(font);
  std::vector<SDL_Surface*> rendered;
  int width = 1;
  for (const auto& line : lines) {
    // An empty line has no pixels to render; its null keeps the index in rendered equal to the
    // line number.
    SDL_Surface* s =
        line.empty() ? nullptr
                     : TTF_RenderUTF8_Blended(font, line.c_str(), SDL_Color{255, 255, 255, 255});
    rendered.push_back(s);
    if (s != nullptr) width = std::max(width, s->w);
  }
  const int height = std::max(1, skip * static_cast<int>(lines.size()));
  SDL_Surface* all = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  Entry entry;
  if (all != nullptr) {
    // Transparent but white background, so that filtering at glyph edges mixes in no dark colour.
    SDL_FillRect(all, nullptr, SDL_MapRGBA(all->format, 255, 255, 255, 0));
    for (std::size_t i = 0; i < rendered.size(); ++i) {
      if (rendered[i] == nullptr) continue;
      SDL_SetSurfaceBlendMode(rendered[i], SDL_BLENDMODE_NONE);
      int x = 0;
      // For a 100 pixel wide texture and a 40 pixel line, Center starts at 30 and Right at 60.
      if (align == engine::Align::Center) x = (width - rendered[i]->w) / 2;
      if (align == engine::Align::Right) x = width - rendered[i]->w;
      SDL_Rect dst{x, skip * static_cast<int>(i), rendered[i]->w, rendered[i]->h};
      SDL_BlitSurface(rendered[i], nullptr, all, &dst);
    }
    entry.texture = SDL_CreateTextureFromSurface(renderer_, all);
    if (entry.texture != nullptr) SDL_SetTextureBlendMode(entry.texture, SDL_BLENDMODE_BLEND);
    entry.width = width, entry.height = height;
    SDL_FreeSurface(all);
  }
  for (SDL_Surface* s : rendered) {
    if (s != nullptr) SDL_FreeSurface(s);
  }
  // A failure is not cached, so the next call with this key renders again.
  if (entry.texture == nullptr) return nullptr;
  // The back of order_ is the entry unused for longest. Destroying its texture invalidates the
  // pointer an earlier call returned for it, so callers should not hold entries across calls.
  if (entries_.size() >= kCapacity) {
    auto last = entries_.find(order_.back());
    SDL_DestroyTexture(last->second.entry.texture);
    entries_.erase(last);
    order_.pop_back();
  }
  // The list node must exist first because the slot stores its iterator.
  order_.push_front(key);
  auto [it, inserted] = entries_.emplace(key, Slot{entry, order_.begin()});
  return &it->second.entry;
}

}  // namespace platform::sdl
