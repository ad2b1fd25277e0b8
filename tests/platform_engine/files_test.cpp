/*
 * Tests file access through a headless engine on temporary folders: reading, appending and
 * replacing documents, the errors for bad contents and bad names, and the reading of pixel sizes
 * from PNG and JPEG headers. Bad contents are put on disk with plain streams and then read back
 * through the engine. A document read answers in two layers: ok() says whether the call succeeded,
 * and the optional inside says whether the file exists. The byte-vector test needs no engine,
 * because readImageSize works on a vector in memory.
 */
#include "fixture.h"
#include "platform/engine/image_header.h"

namespace test {
namespace {

using FilesTest = EngineTest;

TEST_F(FilesTest, ReplaceAppendAndAbsent) {
  Documents& d = engine().documents();
  // A missing file is a success holding an empty optional, not an error, so ok() is checked before
  // has_value().
  auto missing = d.read("friends.txt");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  ASSERT_TRUE(d.write("friends.txt", "bob, ", WriteMode::Append).ok());  // append creates
  ASSERT_TRUE(d.write("friends.txt", "carol, ", WriteMode::Append).ok());
  EXPECT_EQ(d.read("friends.txt")->value(), "bob, carol, ");
  ASSERT_TRUE(d.write("Tickets.txt", "10", WriteMode::Replace).ok());
  // The second text is shorter on purpose: if Replace overwrote "10" without truncating it, the
  // file would read "90".
  ASSERT_TRUE(d.write("Tickets.txt", "9", WriteMode::Replace).ok());
  EXPECT_EQ(d.read("Tickets.txt")->value(), "9");
  // An empty file still exists, so its read gives a present, empty string, unlike the empty
  // optional for a missing file.
  ASSERT_TRUE(d.write("empty.txt", "", WriteMode::Replace).ok());
  auto empty = d.read("empty.txt");
  ASSERT_TRUE(empty.ok() && empty->has_value());
  EXPECT_EQ(empty->value(), "");
  EXPECT_EQ(Documents::modeFromText("w"), WriteMode::Replace);
  EXPECT_EQ(Documents::modeFromText("a"), WriteMode::Append);
  EXPECT_FALSE(Documents::modeFromText("r+").has_value());
}

TEST_F(FilesTest, FolderIsCreatedOnFirstWrite) {
  // Neither folder level exists yet, so the first write has to create both.
  Documents d(docs_ / "nested" / "deeper");
  ASSERT_TRUE(d.write("user.txt", "alice", WriteMode::Replace).ok());
  EXPECT_EQ(d.read("user.txt")->value(), "alice");
}

TEST_F(FilesTest, BadFilesAreErrorsNotCrashes) {
  Documents& d = engine().documents();
  // The explicit string lengths matter for the NUL row: without the 3, the text would end at "a"
  // and be valid. C3 needs a continuation byte but meets "(", E2 82 lacks its third byte, and C0
  // AF uses two bytes for a character that fits in one.
  struct Case {
    const char* what;
    std::string name;
    std::string content;
    platform::ErrorKind kind;
  } cases[] = {
      {"too large", "big.txt", std::string(Documents::kMaxFileBytes + 1, 'x'),
       platform::ErrorKind::TooLarge},
      {"invalid UTF-8", "bad.txt", std::string("ab\xC3(", 4), platform::ErrorKind::Invalid},
      {"truncated sequence", "cut.txt", std::string("ab\xE2\x82", 4), platform::ErrorKind::Invalid},
      {"overlong", "long.txt", std::string("\xC0\xAF", 2), platform::ErrorKind::Invalid},
      {"NUL byte", "nul.txt", std::string("a\0b", 3), platform::ErrorKind::Invalid},
  };
  for (const auto& c : cases) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the read below.
    std::ofstream(docs_ / c.name, std::ios::binary) << c.content;
    auto r = d.read(c.name);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what << ": " << r.error().message;
  }
  // The limit is inclusive: exactly kMaxFileBytes is accepted, while one byte more was TooLarge in
  // the table above.
  std::ofstream(docs_ / "ok.txt", std::ios::binary) << std::string(Documents::kMaxFileBytes, 'y');
  EXPECT_TRUE(d.read("ok.txt").ok());
  // Names with a separator, the parent folder and the empty name are Invalid for both read and
  // write. They must not look like a missing file, which would be a successful read.
  for (std::string name : {"../escape.txt", "a/b.txt", "..", ""}) {
    const auto read = d.read(name);
    ASSERT_FALSE(read.ok()) << name;
    EXPECT_EQ(read.error().kind, platform::ErrorKind::Invalid) << name;
    const auto written = d.write(name, "x", WriteMode::Replace);
    ASSERT_FALSE(written.ok()) << name;
    EXPECT_EQ(written.error().kind, platform::ErrorKind::Invalid) << name;
  }
  // A folder in the file's place gives a different kind in each direction: Unsupported when read,
  // Io when written.
  std::filesystem::create_directories(docs_ / "folder.txt");
  const auto read = d.read("folder.txt");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, platform::ErrorKind::Unsupported);
  const auto written = d.write("folder.txt", "x", WriteMode::Replace);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().kind, platform::ErrorKind::Io);
}

TEST_F(FilesTest, CredentialsRememberNothingByDefault) {
  EXPECT_FALSE(engine().credentials().save("password", "secret"));
  EXPECT_FALSE(engine().credentials().load("password").has_value());
}

// Puts the JPEG start marker FF D8 before the given bytes and adds no end marker, so each row
// controls what the reader meets after the start.
std::vector<std::uint8_t> jpeg(std::vector<std::uint8_t> segments) {
  std::vector<std::uint8_t> b{0xFF, 0xD8};
  b.insert(b.end(), segments.begin(), segments.end());
  return b;
}

TEST(ImageHeader, ByteVectors) {
  // A segment's length counts its own two bytes but not the marker: 00 04 covers itself and AA BB,
  // so skipping it lands on the next FF.
  const std::vector<std::uint8_t> app0{0xFF, 0xE0, 0x00, 0x04, 0xAA, 0xBB};
  // Height comes before width: 01 E0 is 480 and 02 80 is 640. The length says 17 bytes, but the
  // data stops after the width, so the size must be readable without the rest of the segment.
  const std::vector<std::uint8_t> sof0{0xFF, 0xC0, 0x00, 0x11, 0x08,
                                       0x01, 0xE0, 0x02, 0x80};  // 640 x 480
  std::vector<std::uint8_t> withApp = app0;
  withApp.insert(withApp.end(), sof0.begin(), sof0.end());
  std::vector<std::uint8_t> fill{0xFF, 0xFF};
  // Skips sof0's own FF, which makes the sequence FF FF C0: one fill byte, then the marker.
  fill.insert(fill.end(), sof0.begin() + 1, sof0.end());
  std::vector<std::uint8_t> truncated = pngHeader(5, 5);
  // Bytes 16 to 19 hold the width, so the cut leaves the width whole and removes the height.
  truncated.resize(20);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::optional<ImageSize> size;
    platform::ErrorKind kind = platform::ErrorKind::Invalid;  // when no size
  } cases[] = {
      {"png", pngHeader(640, 960), ImageSize{640, 960}},
      {"png 1x1", pngHeader(1, 1), ImageSize{1, 1}},
      {"png truncated", truncated, std::nullopt},
      {"png zero width", pngHeader(0, 5), std::nullopt},
      {"png huge", pngHeader(0x7FFFFFFF, 5), std::nullopt},
      {"jpeg sof0", jpeg(sof0), ImageSize{640, 480}},
      {"jpeg after app0", jpeg(withApp), ImageSize{640, 480}},
      {"jpeg fill bytes", jpeg(fill), ImageSize{640, 480}},
      {"jpeg progressive", jpeg({0xFF, 0xC2, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x20}),
       ImageSize{32, 16}},
      {"jpeg segment past the end", jpeg({0xFF, 0xE1, 0xFF, 0xFF, 0x00}), std::nullopt},
      {"jpeg zero length", jpeg({0xFF, 0xE1, 0x00, 0x00}), std::nullopt},
      {"jpeg sof truncated", jpeg({0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01}), std::nullopt},
      {"jpeg data before frame", jpeg({0xFF, 0xDA, 0x00, 0x02}), std::nullopt},
      {"jpeg garbage", jpeg({0x12, 0x34}), std::nullopt},
      {"empty", {}, std::nullopt, platform::ErrorKind::Unsupported},
      {"gif",
       {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0},
       std::nullopt,
       platform::ErrorKind::Unsupported},
  };
  for (const auto& c : cases) {
    auto r = readImageSize(c.bytes);
    if (c.size) {
      // Streamed operands are evaluated only when the assertion fails, so error() is not called on
      // a good result.
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message;
      EXPECT_EQ(*r, *c.size) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().kind, c.kind) << c.what << ": " << r.error().message;
    }
  }
}

TEST_F(FilesTest, ImageSizeComesFromTheFileAndAMissingOneIsOneTraceLine) {
  auto wide = overlay().newImage("wide.png");
  EXPECT_EQ(wide->width(), 200);
  EXPECT_EQ(wide->height(), 100);
  std::vector<std::string> lines;
  // Installed after wide.png is loaded, so lines holds only what the next three images trace.
  platform::ScopedTraceSink sink([&](std::string_view l) { lines.emplace_back(l); });
  auto a = overlay().newImage("nothere.png", 10, 10);
  auto b = overlay().newImage("nothere.png", 20, 20);
  // The file exists but stops after four signature bytes. The image is still created, with size 0,
  // and this second file name gives the second line; the repeated request for nothere.png added
  // none.
  writeBytes(assets_ / "broken.png", {0x89, 'P', 'N', 'G'});
  auto c = overlay().newImage("broken.png");
  EXPECT_EQ(a->width(), 0);
  EXPECT_EQ(c->height(), 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("nothere.png"), std::string::npos);
  EXPECT_NE(lines[1].find("broken.png"), std::string::npos);
}

}  // namespace
}  // namespace test
