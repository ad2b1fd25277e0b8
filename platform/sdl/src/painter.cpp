#include "painter.h"

#include <SDL_image.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "platform/core/trace.h"

namespace platform::sdl {

using engine::DrawCommand;

Painter::Painter(SDL_Renderer* renderer, Fonts& fonts, std::filesystem::path assetDir)
    : renderer_(renderer), assetDir_(std::move(assetDir)), texts_(renderer, fonts) {}

Painter::~Painter() {
  for (auto& [name, texture] : images_) {
    if (texture != nullptr) SDL_DestroyTexture(texture);
  }
}

SDL_Texture* Painter::image(const std::string& name) {
  if (auto it = images_.find(name); it != images_.end()) return it->second;
  const auto path = (assetDir_ / name).string();
  SDL_Texture* texture = IMG_LoadTexture(renderer_, path.c_str());
  if (texture == nullptr) {
    trace("sdl: image \"" + name + "\" cannot be loaded: " + IMG_GetError());
  } else {
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    Uint32 format = 0;
    if (SDL_QueryTexture(texture, &format, nullptr, nullptr, nullptr) == 0 &&
        !SDL_ISPIXELFORMAT_ALPHA(format)) {
      opaque_.insert(texture);
    }
  }
  images_[name] = texture;
  return texture;
}

// The part of the screen a command may touch: the window, cut by its clip.
SDL_Rect Painter::visibleRect(const std::optional<engine::Bounds>& clip,
                              const engine::Viewport& vp) {
  SDL_Rect window{0, 0, vp.pixelWidth, vp.pixelHeight};
  if (!clip) return window;
  const auto p = vp.toPixels(clip->left, clip->top);
  const SDL_Rect r{static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.y)),
                   static_cast<int>(std::ceil(clip->width * vp.scale)),
                   static_cast<int>(std::ceil(clip->height * vp.scale))};
  SDL_Rect out{0, 0, 0, 0};
  if (r.w > 0 && r.h > 0) SDL_IntersectRect(&r, &window, &out);
  return out;
}

void Painter::setClip(const std::optional<engine::Bounds>& clip, const engine::Viewport& vp) {
  if (!clip) {
    SDL_RenderSetClipRect(renderer_, nullptr);
    return;
  }
  const SDL_Rect r = visibleRect(clip, vp);
  SDL_RenderSetClipRect(renderer_, &r);
}

// An unrotated image reaching past the visible rectangle: only its visible
// part is copied. The software renderer_ scales the whole destination
// otherwise (a 160 x 240 image at 100 times its size took 1.6 s a frame).
// Source rectangles are whole texels in SDL 2, so the part is widened to
// whole texels, its destination follows from them (the same mapping as the
// whole image, so the same pixels come out) and the clip rectangle trims it.
// Nothing is drawn for an image wholly outside.
void Painter::copyVisiblePart(SDL_Texture* texture, const SDL_FRect& dst, int flip,
                              const SDL_Rect& visible) {
  const double left = std::max<double>(dst.x, visible.x);
  const double right = std::min<double>(double(dst.x) + dst.w, visible.x + visible.w);
  const double top = std::max<double>(dst.y, visible.y);
  const double bottom = std::min<double>(double(dst.y) + dst.h, visible.y + visible.h);
  int tw = 0, th = 0;
  SDL_QueryTexture(texture, nullptr, nullptr, &tw, &th);
  if (right <= left || bottom <= top || tw <= 0 || th <= 0 || dst.w <= 0 || dst.h <= 0) return;
  // Along one axis: the visible span [from, to) of the image [start, start
  // + size) in texels [t0, t1) of n, and the on-screen span of those texels.
  struct Span {
    int t0, t1;
    double screen0, screenSize;
  };
  auto span = [](double start, double size, double from, double to, int n, bool flipped) {
    double f0 = (from - start) / size, f1 = (to - start) / size;  // fractions of the image
    if (flipped) std::tie(f0, f1) = std::pair(1 - f1, 1 - f0);
    const int t0 = std::clamp(static_cast<int>(std::floor(f0 * n)), 0, n - 1);
    const int t1 = std::clamp(static_cast<int>(std::ceil(f1 * n)), t0 + 1, n);
    double s0 = double(t0) / n, s1 = double(t1) / n;
    if (flipped) std::tie(s0, s1) = std::pair(1 - s1, 1 - s0);
    return Span{t0, t1, start + s0 * size, (s1 - s0) * size};
  };
  const Span x = span(dst.x, dst.w, left, right, tw, (flip & SDL_FLIP_HORIZONTAL) != 0);
  const Span y = span(dst.y, dst.h, top, bottom, th, (flip & SDL_FLIP_VERTICAL) != 0);
  const SDL_Rect src{x.t0, y.t0, x.t1 - x.t0, y.t1 - y.t0};
  const SDL_FRect part{static_cast<float>(x.screen0), static_cast<float>(y.screen0),
                       static_cast<float>(x.screenSize), static_cast<float>(y.screenSize)};
  SDL_RenderSetClipRect(renderer_, &visible);
  copy(texture, &src, part, 0, flip);
}

// The software renderer copies an unrotated, unflipped image on a fast path
// that the rotating copy never takes (the rotating one scales through a
// temporary surface): a full-screen background cost about 2 ms a frame that way.
void Painter::copy(SDL_Texture* texture, const SDL_Rect* src, const SDL_FRect& dst, double rotation,
                   int flip) {
  if (rotation == 0 && flip == 0) {
    SDL_RenderCopyF(renderer_, texture, src, &dst);
  } else {
    SDL_RenderCopyExF(renderer_, texture, src, &dst, rotation, nullptr,
                      static_cast<SDL_RendererFlip>(flip));
  }
}

void Painter::fillRect(const DrawCommand& c, const engine::Viewport& vp, engine::Color color,
                       double alpha) {
  const auto centre = vp.toPixels(c.cx, c.cy);
  const double hw = c.width * vp.scale / 2, hh = c.height * vp.scale / 2;
  const Uint8 a = static_cast<Uint8>(std::clamp(alpha, 0.0, 1.0) * 255);
  const SDL_Color col{static_cast<Uint8>(color.r * 255), static_cast<Uint8>(color.g * 255),
                      static_cast<Uint8>(color.b * 255), a};
  if (c.rotation == 0) {
    SDL_SetRenderDrawColor(renderer_, col.r, col.g, col.b, col.a);
    SDL_FRect r{static_cast<float>(centre.x - hw), static_cast<float>(centre.y - hh),
                static_cast<float>(2 * hw), static_cast<float>(2 * hh)};
    SDL_RenderFillRectF(renderer_, &r);
    return;
  }
  const double rad = c.rotation * M_PI / 180, cs = std::cos(rad), sn = std::sin(rad);
  SDL_Vertex v[4];
  const double corners[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
  for (int i = 0; i < 4; ++i) {
    v[i].position = {static_cast<float>(centre.x + corners[i][0] * cs - corners[i][1] * sn),
                     static_cast<float>(centre.y + corners[i][0] * sn + corners[i][1] * cs)};
    v[i].color = col;
    v[i].tex_coord = {0, 0};
  }
  const int indices[6] = {0, 1, 2, 0, 2, 3};
  SDL_RenderGeometry(renderer_, nullptr, v, 4, indices, 6);
}

void Painter::render(const engine::DrawList& list, const engine::Viewport& vp) {
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
  SDL_RenderSetClipRect(renderer_, nullptr);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  for (const DrawCommand& c : list.commands) {
    setClip(c.clip, vp);
    switch (c.kind) {
      case DrawCommand::Kind::Rect:
        fillRect(c, vp, c.color, c.alpha);
        break;
      case DrawCommand::Kind::Image: {
        SDL_Texture* texture = image(c.image);
        if (texture == nullptr) {
          DrawCommand placeholder = c;
          placeholder.width = std::max(std::abs(c.width), 16.0);
          placeholder.height = std::max(std::abs(c.height), 16.0);
          fillRect(placeholder, vp, {1, 0, 1, 1}, 0.6 * c.alpha);
          break;
        }
        const auto centre = vp.toPixels(c.cx, c.cy);
        const double w = std::abs(c.width) * vp.scale, h = std::abs(c.height) * vp.scale;
        SDL_FRect dst{static_cast<float>(centre.x - w / 2), static_cast<float>(centre.y - h / 2),
                      static_cast<float>(w), static_cast<float>(h)};
        const int flip =
            (c.width < 0 ? SDL_FLIP_HORIZONTAL : 0) | (c.height < 0 ? SDL_FLIP_VERTICAL : 0);
        const auto alpha = static_cast<Uint8>(std::clamp(c.alpha, 0.0, 1.0) * 255);
        SDL_SetTextureAlphaMod(texture, alpha);
        // An image without an alpha channel, drawn at full opacity, is a plain
        // copy: the software renderer then scales it without blending, which
        // is several times faster for the full-screen backgrounds.
        SDL_SetTextureBlendMode(texture, alpha == 255 && opaque_.count(texture) != 0
                                             ? SDL_BLENDMODE_NONE
                                             : SDL_BLENDMODE_BLEND);
        if (c.rotation == 0) {
          const SDL_Rect visible = visibleRect(c.clip, vp);
          if (dst.x < visible.x || dst.y < visible.y || dst.x + dst.w > visible.x + visible.w ||
              dst.y + dst.h > visible.y + visible.h) {
            copyVisiblePart(texture, dst, flip, visible);
            break;
          }
        }
        copy(texture, nullptr, dst, c.rotation, flip);
        break;
      }
      case DrawCommand::Kind::Text: {
        const int px = static_cast<int>(std::lround(c.fontSize * vp.scale));
        const int wrap = c.wrap ? static_cast<int>(std::floor(c.width * vp.scale)) : 0;
        const TextCache::Entry* t = texts_.get(c.text, px, c.bold, wrap, c.align);
        if (t == nullptr) break;
        const auto centre = vp.toPixels(c.cx, c.cy);
        const double boxW = c.width * vp.scale, boxH = c.height * vp.scale;
        double x = centre.x - t->width / 2.0;
        if (c.align == engine::Align::Left) x = centre.x - boxW / 2;
        if (c.align == engine::Align::Right) x = centre.x + boxW / 2 - t->width;
        const double y = c.wrap ? centre.y - boxH / 2 : centre.y - t->height / 2.0;
        SDL_FRect dst{static_cast<float>(x), static_cast<float>(y), static_cast<float>(t->width),
                      static_cast<float>(t->height)};
        SDL_SetTextureColorMod(t->texture, static_cast<Uint8>(c.color.r * 255),
                               static_cast<Uint8>(c.color.g * 255),
                               static_cast<Uint8>(c.color.b * 255));
        SDL_SetTextureAlphaMod(t->texture,
                               static_cast<Uint8>(std::clamp(c.alpha * c.color.a, 0.0, 1.0) * 255));
        SDL_RenderCopyF(renderer_, t->texture, nullptr, &dst);
        break;
      }
    }
  }
  SDL_RenderSetClipRect(renderer_, nullptr);
  SDL_RenderFlush(renderer_);  // the work is done here, not deferred to the present
}

Result<void> Painter::writePng(const std::filesystem::path& file) {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  if (surface == nullptr) return Error{std::string("screenshot: ") + SDL_GetError()};
  // Pixels are read before any present.
  if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, surface->pixels,
                           surface->pitch) != 0) {
    SDL_FreeSurface(surface);
    return Error{std::string("screenshot: cannot read pixels: ") + SDL_GetError()};
  }
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  const int saved = IMG_SavePNG(surface, file.string().c_str());
  SDL_FreeSurface(surface);
  if (saved != 0)
    return Error{ErrorKind::Io,
                 "screenshot: cannot write " + file.string() + ": " + IMG_GetError()};
  return {};
}

}  // namespace platform::sdl
