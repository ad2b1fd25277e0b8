// Every image the screens name exists in the asset folder, is a real PNG or
// JPEG, and has the pixel size its screen's scale was planned for.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "settings/BuildSettings.h"

namespace {

struct Size {
  int width = 0;
  int height = 0;
};

std::vector<unsigned char> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t be32(const std::vector<unsigned char>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Width and height from the IHDR chunk, which a PNG must start with.
std::optional<Size> pngSize(const std::vector<unsigned char>& b) {
  static const unsigned char kMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (b.size() < 33 || !std::equal(std::begin(kMagic), std::end(kMagic), b.begin()))
    return std::nullopt;
  if (std::string(b.begin() + 12, b.begin() + 16) != "IHDR") return std::nullopt;
  return Size{static_cast<int>(be32(b, 16)), static_cast<int>(be32(b, 20))};
}

// Width and height from the first start-of-frame marker of a JPEG.
std::optional<Size> jpegSize(const std::vector<unsigned char>& b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  while (at + 9 < b.size()) {
    if (b[at] != 0xFF) return std::nullopt;
    const unsigned char marker = b[at + 1];
    const std::size_t length = (std::size_t{b[at + 2]} << 8) | b[at + 3];
    const bool startOfFrame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (startOfFrame) {
      return Size{(b[at + 7] << 8) | b[at + 8], (b[at + 5] << 8) | b[at + 6]};
    }
    at += 2 + length;
  }
  return std::nullopt;
}

struct AssetCase {
  const char* file;
  int width;
  int height;
};

// Sizes follow from the scale each screen draws the image at: a paddle (radius 37)
// at 0.4 is 185 px, the puck (radius 20) at 0.5 is 80 px, a dot (radius 12) at 0.3
// is 80 px; backgrounds cover 320 x 480 at their scale; buttons fit their boxes.
const AssetCase kAssets[] = {
    {"bg.png", 160, 240},  // x2 fills the screen
    {"border.png", 640, 960},
    {"redDot.png", 80, 80},
    {"blueDot.png", 80, 80},
    {"paddle1.png", 185, 185},
    {"paddle2.png", 185, 185},
    {"puck1.png", 80, 80},
    {"table1.png", 416, 600},  // x0.8 centred on x 155 covers the screen
    {"tableOverlay.png", 416, 600},
    {"popup.png", 640, 960},
    {"grey.png", 320, 480},
    {"bg2.jpg", 320, 480},
    {"bg3.png", 400, 960},  // 0.8 of its width and half its height
    {"bg4.png", 320, 480},
    {"network.png", 320, 480},
    {"join.png", 180, 110},
    {"login.png", 180, 110},
    {"topBar.png", 640, 80},
    {"glow.png", 150, 58},
    {"coinBar.png", 640, 80},
    {"tournamentButton.png", 540, 150},  // box 270 x 75
    {"TournamentButton2.png", 540, 150},
    {"createButton2.png", 270, 75},  // box 135 x 37.5
    {"createMatchButton.png", 270, 75},
    {"offlineMatch.png", 270, 75},
    {"offlineMatch2.png", 270, 75},
    {"chatRoom.png", 480, 400},
    {"getCoins.png", 560, 140},
    {"profilebg2.png", 600, 400},
    {"add.png", 220, 220},
    {"backButton.png", 300, 90},
    {"playerInfoTile.png", 210, 230},
    {"versusTile.png", 240, 110},
    {"friendMatchExplanation.png", 600, 70},
    {"inviteHelp.png", 260, 220},
    {"quickMatch.png", 560, 160},
    {"customGame.png", 600, 200},
    {"friendstitle.png", 500, 100},
    {"createButton.png", 400, 120},
    {"joinButton.png", 400, 120},
};

TEST(GameAssets, EveryNamedImageExistsDecodesAndHasItsSize) {
  for (const AssetCase& c : kAssets) {
    SCOPED_TRACE(c.file);
    const std::string path = std::string(settings::kAssetDir) + "/" + c.file;
    const std::vector<unsigned char> bytes = readAll(path);
    ASSERT_FALSE(bytes.empty()) << "missing or empty: " << path;
    const std::string file = c.file;
    const bool isJpeg = file.ends_with(".jpg");
    const std::optional<Size> size = isJpeg ? jpegSize(bytes) : pngSize(bytes);
    ASSERT_TRUE(size.has_value()) << "not a " << (isJpeg ? "JPEG" : "PNG") << ": " << path;
    EXPECT_EQ(size->width, c.width);
    EXPECT_EQ(size->height, c.height);
  }
}

TEST(GameAssets, DrawnSizesMatchTheBodies) {
  // Drawn size = pixels x scale; bodies keep their radius whatever the image.
  struct Body {
    const char* file;
    double scale;
    double radius;
  };
  for (const Body& b :
       {Body{"paddle1.png", 0.4, 37}, Body{"paddle2.png", 0.4, 37}, Body{"puck1.png", 0.5, 20},
        Body{"redDot.png", 0.3, 12}, Body{"blueDot.png", 0.3, 12}}) {
    SCOPED_TRACE(b.file);
    const auto size = pngSize(readAll(std::string(settings::kAssetDir) + "/" + b.file));
    ASSERT_TRUE(size.has_value());
    EXPECT_NEAR(size->width * b.scale, 2 * b.radius, 1.0);
  }
}

}  // namespace
