// A headless device on a fresh temporary documents and asset folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/core/trace.h"
#include "platform/headless/headless.h"

namespace test {

using namespace platform::engine;

// The random number keeps separate runs apart, and the counter keeps apart the calls within one
// process. The folder exists on return, and removing it is left to the caller.
inline std::filesystem::path freshDir(const std::string& tag) {
  static std::atomic<int> counter{0};
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() /
             ("engine-" + tag + "-" + std::to_string(rd()) + "-" + std::to_string(counter++));
  std::filesystem::create_directories(dir);
  return dir;
}

inline void writeBytes(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The first 24 bytes of a PNG of w x h pixels (enough for the size reader).
inline std::vector<std::uint8_t> pngHeader(std::uint32_t w, std::uint32_t h) {
  // The signature, then the first chunk's length of 13 and its type; width and height follow as
  // bytes 16 to 23.
  std::vector<std::uint8_t> b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                              0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  for (std::uint32_t v : {w, h}) {
    // Highest byte first: 640 is 0x280 and becomes 00 00 02 80.
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  }
  return b;
}

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : assets_(freshDir("assets")), docs_(freshDir("docs")), device_(makeConfig()) {}
  ~EngineTest() override {
    // With an error_code, remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(assets_, ec);
    std::filesystem::remove_all(docs_, ec);
  }
  platform::headless::HeadlessConfig makeConfig() {
    writeBytes(assets_ / "ball.png", pngHeader(40, 40));
    writeBytes(assets_ / "wide.png", pngHeader(200, 100));
    return {.engine = {.assetDir = assets_, .documentsDir = docs_, .seed = 7}};
  }
  Engine& engine() { return device_.engine(); }
  Group& overlay() { return engine().overlay(); }

  // Members are initialised in order of declaration, so both paths must stay above device_:
  // makeConfig() writes images into assets_ and hands over both folders.
  std::filesystem::path assets_, docs_;
  platform::headless::HeadlessDevice device_;
};

}  // namespace test
