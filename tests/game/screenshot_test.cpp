// Each screen rendered by the SDL front-end in a hidden window (on the X
// server of DISPLAY, e.g. Xvfb; without one, on SDL's dummy video driver,
// which renders in software), written as a PNG into the build folder and
// checked for being drawn: many distinct colours.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "game/main.h"
#include "game/screen_flow.h"
#include "platform/sdl/sdl_device.h"
#include "settings/BuildSettings.h"

#ifndef TH_SCREENSHOT_DIR
// Used when the build sets no folder of its own. The path is relative, so the pictures then land
// under the directory the test is run from.
#define TH_SCREENSHOT_DIR "screens"
#endif

namespace {

namespace fs = std::filesystem;

// A decoded picture, stored row by row from the top: pixel (x, y) is rgb[y * width + x].
struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB per pixel
};

// Reads four bytes, most significant first, as PNG stores its numbers. There is no bounds check
// here: at + 3 must lie inside b.
std::uint32_t be32(const std::vector<unsigned char>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Picks whichever of left (a), above (b) and upper left (c) is nearest to a + b - c; ties go to a,
// then b. With a = 10, b = 20, c = 15 the estimate is 15, the distances are 5, 5 and 0, and the
// result is c. Another tie order would decode some pixels wrongly.
int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Decodes the 8-bit RGB / RGBA non-interlaced PNGs that the front-end writes.
std::optional<Pixels> decodePng(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<unsigned char> b{std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>()};
  // 33 bytes are the 8-byte signature plus a whole IHDR chunk (4 length, 4 type, 13 data, 4
  // checksum). A file that could not be opened leaves b empty and ends here too.
  if (b.size() < 33 || b[1] != 'P' || b[2] != 'N' || b[3] != 'G') return std::nullopt;
  Pixels out;
  int channels = 0;
  std::vector<unsigned char> idat;
  // A chunk has 12 bytes around its data: length and type before it, a checksum after it. The
  // checksum is stepped over, not compared.
  for (std::size_t at = 8; at + 12 <= b.size();) {
    const std::size_t length = be32(b, at);
    if (at + 12 + length > b.size()) return std::nullopt;
    const std::string type(b.begin() + at + 4, b.begin() + at + 8);
    const std::size_t data = at + 8;
    if (type == "IHDR") {
      out.width = int(be32(b, data));
      out.height = int(be32(b, data + 4));
      const int depth = b[data + 8], colour = b[data + 9], interlace = b[data + 12];
      // Colour type 2 is RGB and 6 is RGBA; palette and grey pictures are turned down because the
      // row code below expects 3 or 4 bytes per pixel.
      if (depth != 8 || interlace != 0 || (colour != 2 && colour != 6)) return std::nullopt;
      channels = colour == 2 ? 3 : 4;
    } else if (type == "IDAT") {
      // The compressed stream may be cut over several IDAT chunks at any byte, so the pieces are
      // joined first and inflated once after the loop.
      idat.insert(idat.end(), b.begin() + data, b.begin() + data + length);
    }
    at += 12 + length;
  }
  // channels is still 0 when no IHDR came by.
  if (channels == 0 || out.width <= 0 || out.height <= 0) return std::nullopt;
  const std::size_t stride = std::size_t(out.width) * channels;
  // Each row carries one filter byte before its pixels. A 320 x 480 RGB picture has a stride of
  // 960 and needs 961 * 480 = 461280 bytes.
  std::vector<unsigned char> raw((stride + 1) * out.height);
  uLongf rawSize = raw.size();
  // rawSize goes in as the room available and comes back as the bytes written, so a stream that is
  // too short fails as well as one that is too long.
  if (uncompress(raw.data(), &rawSize, idat.data(), idat.size()) != Z_OK || rawSize != raw.size()) {
    return std::nullopt;
  }
  // The filters take the row above the first one as zeros.
  std::vector<unsigned char> prev(stride, 0), cur(stride);
  for (int y = 0; y < out.height; ++y) {
    const unsigned char* line = &raw[y * (stride + 1)];
    for (std::size_t i = 0; i < stride; ++i) {
      // The neighbours are the same channel of the pixel to the left, hence the step of channels
      // bytes; the first pixel of a row has zeros there.
      const int a = i >= std::size_t(channels) ? cur[i - channels] : 0;
      const int up = prev[i];
      const int c = i >= std::size_t(channels) ? prev[i - channels] : 0;
      int v = line[1 + i];
      switch (line[0]) {
        case 1:
          v += a;
          break;
        case 2:
          v += up;
          break;
        case 3:
          v += (a + up) / 2;
          break;
        case 4:
          v += paeth(a, up, c);
          break;
        default:
          break;
      }
      // The filters work modulo 256, and the cast does the wrapping: 200 + 100 = 300 is stored as
      // 44.
      cur[i] = static_cast<unsigned char>(v);
    }
    for (int x = 0; x < out.width; ++x) {
      const unsigned char* p = &cur[std::size_t(x) * channels];
      out.rgb.push_back((std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2]);
    }
    // The finished row becomes the row above. The old bytes left in cur do no harm, since each is
    // overwritten before it is read as a left neighbour.
    std::swap(prev, cur);
  }
  return out;
}

class Screenshots : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument 0 keeps a driver that the caller has already chosen in the environment.
    if (std::getenv("DISPLAY") == nullptr) setenv("SDL_VIDEODRIVER", "dummy", 0);
    fs::create_directories(TH_SCREENSHOT_DIR);
  }

  struct Shot {
    std::string screen;
    std::string file;
    int frames = 3;                        // the start screen comes without a transition
    std::string friends{};                 // the stored friend list, if any
    // A plain function pointer, so a lambda given here cannot capture anything.
    void (*extra)(game::Main&) = nullptr;  // after start, before the frames
  };

  // Opens the game at a screen, lets its first frames run, and shoots it.
  fs::path shoot(const Shot& shot) {
    // The process id and the file name keep test processes that run side by side, and the shots
    // within one, out of each other's documents.
    const fs::path docs =
        fs::temp_directory_path() / ("th-shot-" + std::to_string(::getpid()) + "-" + shot.file);
    fs::create_directories(docs);
    // The temporary stream is closed at the end of this statement, so the list is on disk before
    // the game starts.
    if (!shot.friends.empty()) std::ofstream(docs / "friends.txt") << shot.friends;
    platform::sdl::SdlConfig config;
    config.engine.assetDir = settings::kAssetDir;
    config.fonts = {.regular = settings::kFontFile, .bold = settings::kFontBoldFile};
    config.engine.documentsDir = docs;
    // A fixed seed makes the engine's random draws repeat from run to run.
    config.engine.seed = 5;
    config.hiddenWindow = true;
    auto opened = platform::sdl::SdlDevice::open(std::move(config));
    if (!opened) {
      ADD_FAILURE() << "the SDL front-end did not start: " << opened.error().message;
      // The empty path cannot be decoded, so expectDrawn() fails for this shot as well.
      return {};
    }
    auto device = std::move(opened).value();
    fs::path out = fs::path(TH_SCREENSHOT_DIR) / shot.file;
    {
      // The inner block ends the game before the device is released, because main works on the
      // engine that the device owns.
      game::Main main(device->engine());
      main.start({.startScreen = shot.screen});
      if (shot.extra) shot.extra(main);
      // Frames of 1/60 s each, however fast they run, so animations settle.
      for (int i = 0; i < shot.frames; ++i) device->engine().frame();
      device->runFrame();
      const auto written = device->screenshot(out);
      EXPECT_TRUE(written) << (written ? "" : written.error().message);
    }
    // The device goes before its documents folder is deleted.
    device.reset();
    fs::remove_all(docs);
    return out;
  }
};

// The ASSERT leaves just this helper; the calling test carries on, so one bad screen does not hide
// the next.
void expectDrawn(const fs::path& file) {
  const auto pixels = decodePng(file);
  ASSERT_TRUE(pixels.has_value()) << "not a readable PNG: " << file;
  EXPECT_GE(pixels->width, 320);
  EXPECT_GE(pixels->height, 480);
  // The set drops repeats: a screen filled with one flat colour would count 1.
  const std::set<std::uint32_t> colours(pixels->rgb.begin(), pixels->rgb.end());
  EXPECT_GE(colours.size(), 200u) << "looks blank";
}

// Each screen once its entrance has settled (the lobby's takes 1.8 s).
TEST_F(Screenshots, EveryScreenIsDrawn) {
  for (std::string_view name : game::kScreenNames) {
    SCOPED_TRACE(std::string(name));
    const std::string screen(name);
    // At 60 frames a second, 120 frames are 2 s, enough for the lobby's 1.8 s, and 40 frames are
    // about 0.67 s.
    const int frames = name == game::kMultiplayerLobby ? 120 : name == game::kMultiRoom ? 40 : 3;
    expectDrawn(shoot({.screen = screen,
                       .file = screen + ".png",
                       .frames = frames,
                       .friends = "bob, carol, dave, "}));
  }
}

// The menu's second tab, with the friend list and the add button.
TEST_F(Screenshots, TheMenusFriendsTab) {
  expectDrawn(shoot({.screen = "menu",
                     .file = "menuFriends.png",
                     .frames = 30,
                     .friends = "bob, carol, dave, ",
                     .extra = [](game::Main& main) {
                       // The tap comes before the frames run, which leaves the tab 30 frames, half
                       // a second, to settle.
                       main.engine().input().touchDown(160, 20);
                       main.engine().input().touchUp(160, 20);
                     }}));
}

TEST_F(Screenshots, ThePopupIsDrawnOverTheScreen) {
  const fs::path file = shoot(
      {.screen = "menu", .file = "popup.png", .extra = [](game::Main& main) {
         main.popup().makePopup(
             "There's A Problem",
             "-Username or Email Already Taken\n- A Box is Blank.\n- Or Invalid Credentials", 1);
       }});
  expectDrawn(file);
}

}  // namespace
