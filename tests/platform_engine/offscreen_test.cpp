// The offscreen renderer draws a headless engine's scene into a PNG with no
// display and no video driver (ctest unsets DISPLAY and SDL_VIDEODRIVER).
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <random>

#include "platform/headless/headless.h"
#include "platform/sdl/sdl_device.h"
#include "settings/BuildSettings.h"

namespace {

using namespace platform::engine;

const platform::sdl::FontFiles kFonts{.regular = settings::kFontFile,
                                      .bold = settings::kFontBoldFile};

// Gives each test a temporary folder holding green.png, an opaque 40 x 40 image, and reads
// finished pictures back as plain RGB values for checks on single pixels.
class OffscreenTest : public ::testing::Test {
 protected:
  OffscreenTest() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("engine-offscreen-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    // A software surface needs no window or video driver, so the image can be made before a
    // renderer is opened.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 40, 40, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 0, 200, 0, 255));
    IMG_SavePNG(s, (dir_ / "green.png").string().c_str());
    SDL_FreeSurface(s);
  }
  ~OffscreenTest() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // The PNG's size and a pixel reader (r, g, b).
  struct Png {
    // Rows are stored from the top, one after another: in a picture 320 wide, (40, 40) is index 40
    // * 320 + 40 = 12840. The position must lie inside the picture.
    int w = 0, h = 0;
    std::vector<std::array<int, 3>> pixels;
    std::array<int, 3> at(int x, int y) const {
      return pixels[static_cast<std::size_t>(y * w + x)];
    }
  };
  static Png load(const std::filesystem::path& file) {
    Png out;
    SDL_Surface* loaded = IMG_Load(file.string().c_str());
    // An unreadable file gives a 0 x 0 picture, which the callers' size assertions stop before a
    // pixel is read.
    if (loaded == nullptr) return out;
    // One known 32-bit format lets the loop read each pixel as a Uint32, whatever depth the PNG
    // has. The conversion makes a new surface, so both have to be freed.
    SDL_Surface* png = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    out.w = png->w;
    out.h = png->h;
    for (int y = 0; y < png->h; ++y) {
      for (int x = 0; x < png->w; ++x) {
        Uint8 r, g, b;
        // The pitch is a row's length in bytes and can include padding, so rows are found through
        // it and not through the width.
        SDL_GetRGB(static_cast<Uint32*>(png->pixels)[y * png->pitch / 4 + x], png->format, &r, &g,
                   &b);
        out.pixels.push_back({r, g, b});
      }
    }
    SDL_FreeSurface(png);
    return out;
  }
  std::filesystem::path dir_;
};

TEST_F(OffscreenTest, DrawsTheHeadlessSceneAtTheDeviceSizeWithTheWindowsFonts) {
  auto opened = platform::sdl::OffscreenRenderer::open(dir_, kFonts);
  ASSERT_TRUE(opened) << opened.error().message;
  // The first star opens the result and the second follows the pointer in it. The renderer comes
  // before the device because the device's configuration takes its text measurer.
  auto& renderer = **opened;
  platform::headless::HeadlessDevice device({.engine = {.assetDir = dir_,
                                                        .documentsDir = dir_ / "docs",
                                                        .textMeasurer = renderer.textMeasurer()}});
  Engine& engine = device.engine();
  // Added first so that the image and the texts are drawn over it. Centred on (160, 240), it fills
  // the whole 320 x 480 picture.
  engine.overlay().newRect(160, 240, 320, 480)->setFill({0.2, 0.3, 0.8, 1});
  engine.overlay().newImage("green.png", 40, 40);
  auto hello = engine.overlay().newText(
      {.text = "Hello", .x = 160, .y = 400, .fontSize = 30, .color = {1, 1, 0, 1}});
  // The measurer is the renderer's: narrow glyphs measure narrow (the
  // size-based estimate gives every glyph 0.55 of the font size: 165 here).
  auto narrow =
      engine.overlay().newText({.text = "iiiiiiiiii", .x = 160, .y = 300, .fontSize = 30});
  EXPECT_LT(narrow->width(), 120);
  EXPECT_GT(hello->width(), 40);
  device.step();

  // The "shots" folder does not exist yet, so the screenshot has to create it.
  ASSERT_TRUE(renderer.screenshot(engine, dir_ / "shots" / "a.png"));
  Png a = load(dir_ / "shots" / "a.png");
  ASSERT_EQ(a.w, 320);
  ASSERT_EQ(a.h, 480);
  EXPECT_GT(a.at(40, 40)[1], 150);  // the image
  EXPECT_LT(a.at(40, 40)[0], 40);
  EXPECT_GT(a.at(300, 470)[2], 150);  // the rectangle
  int yellow = 0;                     // the text's pixels
  // Where the strokes fall depends on the font, so a stretch of one row is counted instead of one
  // pixel. The background's blue is 0.8 * 255 = 204, so it cannot pass as yellow.
  for (int x = 100; x < 220; ++x) {
    const auto p = a.at(x, 400);
    if (p[0] > 200 && p[1] > 200 && p[2] < 100) ++yellow;
  }
  EXPECT_GT(yellow, 5);

  // A new device size: the next picture has it, scaled with bars.
  engine.setDeviceSize(480, 480);
  ASSERT_TRUE(renderer.screenshot(engine, dir_ / "b.png"));
  Png b = load(dir_ / "b.png");
  ASSERT_EQ(b.w, 480);
  ASSERT_EQ(b.h, 480);
  // The scene is already 480 high, so its scale stays 1 and the spare width gives bars of (480 -
  // 320) / 2 = 80 on each side. The image's centre therefore moves from x 40 to 120.
  EXPECT_LT(b.at(10, 10)[2], 30);  // the bar
  EXPECT_GT(b.at(80 + 40, 40)[1], 150);
}

TEST_F(OffscreenTest, AFileThatCannotBeWrittenIsAnError) {
  auto opened = platform::sdl::OffscreenRenderer::open(dir_, kFonts);
  ASSERT_TRUE(opened) << opened.error().message;
  platform::headless::HeadlessDevice device(
      {.engine = {.assetDir = dir_, .documentsDir = dir_ / "docs"}});
  std::filesystem::create_directories(dir_ / "taken.png");  // a folder where the file should go
  auto r = (*opened)->screenshot(device.engine(), dir_ / "taken.png");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, platform::ErrorKind::Io) << r.error().message;
  // The message has to name the file, so that the caller can tell which picture failed.
  EXPECT_NE(r.error().message.find("taken.png"), std::string::npos) << r.error().message;
}

}  // namespace
