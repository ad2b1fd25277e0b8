// Renders a small scene with the SDL front-end (SDL_VIDEODRIVER=dummy, set by
// ctest) and checks the PNG that comes out.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "platform/sdl/sdl_device.h"
#include "settings/BuildSettings.h"

namespace {

using namespace platform::engine;

// The fonts come from the build settings and not from a test's asset directory, which starts out
// without any files.
const platform::sdl::FontFiles kFonts{.regular = settings::kFontFile,
                                      .bold = settings::kFontBoldFile};

// The random number in the name keeps runs that go on at the same time apart. Removing the
// directory is left to the caller.
std::filesystem::path freshDir() {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() / ("engine-sdl-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Zero and negative sizes are both refused. When both sides are wrong the message gives both
// reasons, the width first, joined by a semicolon.
TEST(SdlDevice, AWindowSizeOutOfRangeIsRefusedWithTheReasons) {
  struct Case {
    int width, height;
    std::string reasons;
  } cases[] = {
      {0, 480, "windowWidth must be above 0, not 0"},
      {320, -1, "windowHeight must be above 0, not -1"},
      {-2, 0, "windowWidth must be above 0, not -2; windowHeight must be above 0, not 0"},
  };
  for (const auto& c : cases) {
    platform::sdl::SdlConfig config;
    config.windowWidth = c.width;
    config.windowHeight = c.height;
    config.hiddenWindow = true;
    // Asked before open, because the config is moved into that call.
    EXPECT_EQ(config.validate().error().message, c.reasons);
    // open must refuse with the same text that validate gives, so a caller who skips validate
    // still learns the reasons.
    const auto opened = platform::sdl::SdlDevice::open(std::move(config));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, platform::ErrorKind::Invalid);
    EXPECT_EQ(opened.error().message, c.reasons);
  }
}

TEST(SdlDevice, RendersASceneToAPngThatIsNotBlank) {
  const auto dir = freshDir();
  // A real image for the scene, written by SDL itself.
  {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 40, 40, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(s, nullptr);
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 0, 200, 0, 255));
    // IMG_SavePNG returns 0 on success. The file has to exist before the scene asks for it by
    // name.
    ASSERT_EQ(IMG_SavePNG(s, (dir / "green.png").string().c_str()), 0);
    SDL_FreeSurface(s);
  }
  auto opened =
      platform::sdl::SdlDevice::open({.engine = {.assetDir = dir, .documentsDir = dir / "docs"},
                                      .fonts = kFonts,
                                      .windowWidth = 480,
                                      .windowHeight = 480,
                                      .hiddenWindow = true,
                                      .softwareRenderer = true});
  // Where no window or renderer can be opened the test is skipped and not failed, with the reason
  // in its output.
  if (!opened) GTEST_SKIP() << opened.error().message;
  auto& device = **opened;
  Engine& engine = device.engine();
  // 480 x 480 pixels: scale 1, the content centred with 80-pixel bars.
  EXPECT_EQ(engine.viewport().scale, 1);
  EXPECT_EQ(engine.viewport().offsetX, 80);
  EXPECT_EQ(engine.viewport().deviceContentWidth(), 480);
  auto bg = engine.overlay().newRect(160, 240, 320, 480);
  bg->setFill({0.2, 0.3, 0.8, 1});
  auto img = engine.overlay().newImage("green.png", 40, 40);
  EXPECT_EQ(img->width(), 40);
  engine.overlay().newText(
      {.text = "Hello", .x = 160, .y = 400, .fontSize = 30, .color = {1, 1, 0, 1}});
  engine.overlay().newImage("missing.png", 300, 300);  // a placeholder, no crash
  engine.newTextField({.x = 160, .y = 300, .placeholder = "Enter A Username:"});
  engine.showAlert({.title = "Ugh Oh.", .message = "Not Enough Tickets.", .buttons = {"Ok"}});
  // True means that the device wants to go on; a quit event would make it false.
  EXPECT_TRUE(device.runFrame());
  const auto file = dir / "shot.png";
  auto shot = device.screenshot(file);
  ASSERT_TRUE(shot.ok()) << shot.error().message;

  SDL_Surface* loaded = IMG_Load(file.string().c_str());
  ASSERT_NE(loaded, nullptr);
  // The loaded surface has whatever format the decoder chose. Converting it to four bytes a pixel
  // lets the lambda below index it as Uint32.
  SDL_Surface* png = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(loaded);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->w, 480);
  EXPECT_EQ(png->h, 480);
  auto pixel = [&](int x, int y) {
    Uint8 r, g, b;
    // pitch is the length of a row in bytes and may include padding, so it is divided by 4 to step
    // over rows in pixels.
    SDL_GetRGB(static_cast<Uint32*>(png->pixels)[y * png->pitch / 4 + x], png->format, &r, &g, &b);
    return std::array<int, 3>{r, g, b};
  };
  const auto bar = pixel(10, 10);  // the bar beside the content, dimmed by the alert
  // The image is 40 wide and centred at 40, 40 in content units. The 80-pixel bar shifts it to 100
  // to 140 across the window, so this reads its middle.
  const auto green = pixel(80 + 40, 40);
  // Content point 300, 470 is low on the background rectangle, away from the image, the label and
  // the field.
  const auto blue = pixel(80 + 300, 470);
  // The three samples are copies taken before this, as the lambda reads the surface's memory.
  SDL_FreeSurface(png);
  // The open alert dims the whole picture, so the limits are wide: green was written as 200 and
  // the background's blue is about 204, and both need only stay clearly above the dark bar.
  EXPECT_LT(bar[2], 30);
  EXPECT_GT(green[1], 80);
  EXPECT_LT(green[0], 40);
  EXPECT_GT(blue[2], 100);
  std::filesystem::remove_all(dir);
}

// Frames whose picture is unchanged are neither drawn nor presented; a
// blinking caret still redraws (at its blink rate only), and so does an
// exposed window. Runs about 1.2 s of real time for the caret to blink.
TEST(SdlDevice, PresentsOnlyWhenThePictureChangesOrTheWindowNeedsIt) {
  const auto dir = freshDir();
  auto opened = platform::sdl::SdlDevice::open({.engine = {.assetDir = dir, .documentsDir = dir},
                                                .fonts = kFonts,
                                                .hiddenWindow = true,
                                                .softwareRenderer = true});
  if (!opened) GTEST_SKIP() << opened.error().message;
  auto& device = **opened;
  Engine& engine = device.engine();
  engine.overlay().newRect(160, 240, 320, 480)->setFill({0.2, 0.3, 0.8, 1});
  auto label = engine.overlay().newText({.text = "Idle", .x = 160, .y = 100, .fontSize = 20});
  for (int k = 0; k < 5; ++k) ASSERT_TRUE(device.runFrame());  // window events settle
  // The number presented so far is the base for the counts below, so it does not matter how many
  // frames the start of the window took.
  const auto settled = device.framesPresented();
  EXPECT_GE(settled, 1);
  for (int k = 0; k < 30; ++k) ASSERT_TRUE(device.runFrame());
  // Thirty frames with nothing changed add no presentation at all.
  EXPECT_EQ(device.framesPresented(), settled);

  label->setX(161);
  ASSERT_TRUE(device.runFrame());
  // One moved label costs exactly one presentation.
  EXPECT_EQ(device.framesPresented(), settled + 1);

  // The event is put together by hand, as a hidden window cannot be relied on to be uncovered by
  // the desktop. SDL_PushEvent copies it into the queue, so the local may go out of scope.
  SDL_Event exposed{};
  exposed.type = SDL_WINDOWEVENT;
  exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
  SDL_PushEvent(&exposed);
  ASSERT_TRUE(device.runFrame());
  EXPECT_EQ(device.framesPresented(), settled + 2);

  auto field = engine.newTextField({.x = 160, .y = 300, .placeholder = "Enter A Username:"});
  field->focus();
  ASSERT_TRUE(device.runFrame());
  // The list is taken after the frame that first shows the focused field, so the loop counts only
  // what changes from here on.
  DrawList last = engine.draw();
  const auto before = device.framesPresented();
  int changes = 0, frames = 0;
  const double until = engine.timeMs() + 1200;
  while (engine.timeMs() < until) {
    ASSERT_TRUE(device.runFrame());
    // Paces the loop in real time; without it the frames would run as fast as they can be made.
    device.waitForNextFrame();
    ++frames;
    DrawList now = engine.draw();
    // Draw lists compare by value, so a difference means that the picture itself changed.
    if (now != last) ++changes;
    last = std::move(now);
  }
  EXPECT_GE(changes, 2);  // the caret blinked
  // As many presentations as changed pictures: none missing and none spent on an unchanged frame.
  EXPECT_EQ(device.framesPresented() - before, changes);
  // Fewer than one frame in five may differ. With 72 frames, for example, 14 changes pass and 15
  // do not, so a caret that redrew on each frame would fail.
  EXPECT_LT(changes * 5, frames);
  std::filesystem::remove_all(dir);
}

// The screenshot's pixels as 0xRRGGBB, row by row.
std::vector<Uint32> shotPixels(platform::sdl::SdlDevice& device, const std::filesystem::path& file,
                               int& w, int& h) {
  auto shot = device.screenshot(file);
  // A failed screenshot or load gives an empty vector and leaves w and h as the caller set them,
  // so callers have to check the size before they index.
  if (!shot.ok()) return {};
  SDL_Surface* loaded = IMG_Load(file.string().c_str());
  if (loaded == nullptr) return {};
  // This format keeps 32 bits a pixel with an unused top byte, which the mask below removes so
  // that values can be compared with plain 0xRRGGBB.
  SDL_Surface* png = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGB888, 0);
  SDL_FreeSurface(loaded);
  w = png->w, h = png->h;
  std::vector<Uint32> out(std::size_t(w) * std::size_t(h));
  // Copied pixel by pixel, since the rows of the surface may be padded while those of the result
  // are not.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      out[std::size_t(y) * w + x] =
          static_cast<Uint32*>(png->pixels)[y * png->pitch / 4 + x] & 0xFFFFFF;
  }
  SDL_FreeSurface(png);
  return out;
}

// Images far larger than the window are drawn from their visible part only;
// the picture is the one the whole image would give: every pixel shows the
// texel under it (nearest), black where the image is not. Pixels within one
// pixel of a texel edge may go either way and are not checked.
TEST(SdlDevice, ImagesFarLargerThanTheWindowShowTheRightTexels) {
  const auto dir = freshDir();
  constexpr int kTexW = 8, kTexH = 12;
  auto texel = [](int tx, int ty) {
    // Red depends on the column and green on the row, so no two texels share a colour and a shift
    // by one shows up. The largest values, 226 and 229, still fit in a byte, and the fixed blue
    // keeps each texel distinct from the black background.
    return Uint32((30 + tx * 28) << 16 | (20 + ty * 19) << 8 | 200);
  };
  {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, kTexW, kTexH, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(s, nullptr);
    for (int y = 0; y < kTexH; ++y) {
      for (int x = 0; x < kTexW; ++x)
        static_cast<Uint32*>(s->pixels)[y * s->pitch / 4 + x] = 0xFF000000 | texel(x, y);
    }
    ASSERT_EQ(IMG_SavePNG(s, (dir / "grid.png").string().c_str()), 0);
    SDL_FreeSurface(s);
  }
  auto opened =
      platform::sdl::SdlDevice::open({.engine = {.assetDir = dir, .documentsDir = dir / "docs"},
                                      .fonts = kFonts,
                                      .hiddenWindow = true,
                                      .softwareRenderer = true});
  if (!opened) GTEST_SKIP() << opened.error().message;
  auto& device = **opened;
  Engine& engine = device.engine();
  // The arithmetic below takes one content unit as one window pixel, so any other scale would make
  // it meaningless.
  ASSERT_EQ(engine.viewport().scale, 1);

  struct Case {
    const char* name;
    // x and y are the centre of the image, and a negative scale mirrors it about that centre.
    double x, y, xScale, yScale;
    bool drawsSomething;
  } cases[] = {
      {"centred, 100 times its size", 160, 240, 100, 100, true},
      {"flipped both ways", 160, 240, -100, -100, true},
      {"flipped, off centre", 250, 100, -60, -45, true},
      {"corner inside the window", 600, 700, 100, 100, true},
      {"texel edges between pixels", 71.3, 402.9, 37.7, 41.3, true},
      {"past the left edge only", -100, 240, 50, 50, true},
      {"wholly outside", -5000, 240, 100, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = engine.overlay().newImage("grid.png", c.x, c.y);
    img->setScale(c.xScale, c.yScale);
    int w = 0, h = 0;
    const auto pixels = shotPixels(device, dir / "shot.png", w, h);
    // Removed as soon as the shot is taken, so the next case shows only its own image.
    img->removeSelf();
    // Also catches the empty vector of a failed shot before the loops index into it.
    ASSERT_EQ(pixels.size(), 320u * 480u);
    const double sizeW = kTexW * std::abs(c.xScale), sizeH = kTexH * std::abs(c.yScale);
    // The edges are worked out from the size without its sign. The first case is 800 by 1200
    // pixels, so left is -240 and top is -360, far outside the window.
    const double left = c.x - sizeW / 2, top = c.y - sizeH / 2;
    int checked = 0, imagePixels = 0, wrong = 0;
    // Checks each third pixel both ways, 107 by 160 samples, which is still many for each visible
    // texel.
    for (int py = 0; py < h; py += 3) {
      for (int px = 0; px < w; px += 3) {
        // Texel coordinates of the pixel's centre, in image order.
        const double u = (px + 0.5 - left) / std::abs(c.xScale);
        const double v = (py + 0.5 - top) / std::abs(c.yScale);
        // The distance to the nearest texel edge, turned back into pixels. In the first case px 0
        // gives u = 240.5 / 100 = 2.405, which is 40.5 pixels from an edge and so is checked.
        const double du = std::abs(u - std::round(u)) * std::abs(c.xScale);
        const double dv = std::abs(v - std::round(v)) * std::abs(c.yScale);
        if (du < 1 || dv < 1) continue;
        Uint32 expected = 0;
        if (u > 0 && u < kTexW && v > 0 && v < kTexH) {
          // Both values are positive here, so the cast rounds down to the texel that holds the
          // point.
          int tx = static_cast<int>(u), ty = static_cast<int>(v);
          // A mirrored image shows its columns in reverse: column 2 from the left is texel 7 - 2 =
          // 5.
          if (c.xScale < 0) tx = kTexW - 1 - tx;
          if (c.yScale < 0) ty = kTexH - 1 - ty;
          expected = texel(tx, ty);
          ++imagePixels;
        }
        ++checked;
        // wrong counts each mismatch, but only the first three are printed, so that a misplaced
        // image does not flood the output.
        if (pixels[std::size_t(py) * w + px] != expected && ++wrong <= 3) {
          ADD_FAILURE() << "pixel " << px << "," << py << ": " << std::hex
                        << pixels[std::size_t(py) * w + px] << " instead of " << expected;
        }
      }
    }
    EXPECT_EQ(wrong, 0);
    // Guards against a pass in which nearly all pixels were left out as too close to an edge.
    EXPECT_GT(checked, 10000);
    // Confirms that the case is what its name says: the last one must have no image pixel in the
    // window, the others at least one.
    EXPECT_EQ(imagePixels > 0, c.drawsSomething);
  }
  std::filesystem::remove_all(dir);
}

TEST(SdlDevice, ClosingTheWindowSendsExitThenStops) {
  const auto dir = freshDir();
  auto opened = platform::sdl::SdlDevice::open({.engine = {.assetDir = dir, .documentsDir = dir},
                                                .fonts = kFonts,
                                                .hiddenWindow = true,
                                                .softwareRenderer = true});
  if (!opened) GTEST_SKIP() << opened.error().message;
  auto& device = **opened;
  std::vector<SystemEvent> events;
  device.engine().addSystemListener([&](SystemEvent e) { events.push_back(e); });
  // A quit event is what SDL sends when the last window is closed, so the test needs no real
  // click.
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  // The engine hears Exit within this same call, before the false return tells the caller to stop,
  // so listeners get their turn while the device still exists.
  EXPECT_FALSE(device.runFrame());
  EXPECT_EQ(events, std::vector<SystemEvent>{SystemEvent::Exit});
  std::filesystem::remove_all(dir);
}

// The window opens where it is asked to, its title is the engine's once the
// game names one, and the mouse wheel reaches the engine at the pointer.
TEST(SdlDevice, PositionTitleAndWheel) {
  const auto dir = freshDir();
  auto opened = platform::sdl::SdlDevice::open({.engine = {.assetDir = dir, .documentsDir = dir},
                                                .fonts = kFonts,
                                                .windowPosition = std::pair{400, 60},
                                                .hiddenWindow = true,
                                                .softwareRenderer = true});
  if (!opened) GTEST_SKIP() << opened.error().message;
  auto& device = **opened;
  EXPECT_EQ(device.windowPosition(), (std::pair{400, 60}));
  EXPECT_EQ(device.windowTitle(), "Table Hockey");
  device.engine().setTitle("Table Hockey: alice");
  // The new title is checked after a frame has run, since setTitle is called on the engine and the
  // window belongs to the device.
  device.runFrame();
  EXPECT_EQ(device.windowTitle(), "Table Hockey: alice");

  // The view covers the whole content area, and 2000 units in a height of 480 leave plenty of
  // room, so two notches are not cut short at the end.
  auto scroll = device.engine().overlay().newScrollView(
      {.top = 0, .width = 320, .height = 480, .scrollHeight = 2000});
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  // SDL reports the wheel as a whole number and as a precise one, so both are set to the same
  // value. With the normal direction, negative means towards the user, and the content moves up.
  wheel.wheel.y = -2;
  wheel.wheel.preciseY = -2;
  wheel.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  SDL_PushEvent(&wheel);
  device.runFrame();  // queued by this frame's poll, applied at the next frame
  device.runFrame();
  EXPECT_NEAR(scroll->scrollY(), -2 * platform::engine::kWheelNotchUnits, 1e-9);
  std::filesystem::remove_all(dir);
}

}  // namespace
