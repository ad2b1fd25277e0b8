// PNG: the signature, then the IHDR chunk carries width and height.
// JPEG: walk the marker segments up to the first start-of-frame.
#include "platform/engine/image_header.h"

#include <array>
#include <string>

namespace platform::engine {
namespace {

// Big-endian: the bytes 00 00 01 40 give 320. Nothing is bounds-checked here or in be16, so the
// caller must first make sure that all the bytes lie inside b.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 8) | std::uint32_t{b[at + 1]};
}

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kMaxSide = 1 << 16;  // larger images are certainly not ours

Result<ImageSize> checked(std::uint32_t w, std::uint32_t h, const char* kind) {
  // Checked while still unsigned, so that the casts to int below cannot overflow. A side of
  // exactly 65536 still passes.
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) {
    return Error{ErrorKind::Invalid, std::string(kind) + " size out of range: " +
                                         std::to_string(w) + " x " + std::to_string(h)};
  }
  return ImageSize{static_cast<int>(w), static_cast<int>(h)};
}

Result<ImageSize> readPng(std::span<const std::uint8_t> b) {
  // 8 signature bytes, 4 of chunk length, 4 of chunk type, then the width at 16 and the height at
  // 20: with 24 bytes every read below is in range.
  if (b.size() < 24) return Error{ErrorKind::Invalid, "PNG header truncated"};
  if (b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') {
    return Error{ErrorKind::Invalid, "PNG does not start with an IHDR chunk"};
  }
  if (be32(b, 8) < 8) return Error{ErrorKind::Invalid, "PNG IHDR chunk too short"};
  return checked(be32(b, 16), be32(b, 20), "PNG");
}

// C4, C8 and CC sit inside the range but are not frame headers: Huffman tables, a reserved code
// and arithmetic coding conditioning.
bool isStartOfFrame(std::uint8_t m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

Result<ImageSize> readJpeg(std::span<const std::uint8_t> b) {
  std::size_t at = 2;
  while (true) {
    if (at >= b.size()) return Error{ErrorKind::Invalid, "JPEG ends before a frame header"};
    if (b[at] != 0xFF)
      return Error{ErrorKind::Invalid, "JPEG marker expected at byte " + std::to_string(at)};
    while (at < b.size() && b[at] == 0xFF) ++at;  // fill bytes
    if (at >= b.size()) return Error{ErrorKind::Invalid, "JPEG ends inside a marker"};
    const std::uint8_t marker = b[at++];
    // These markers stand alone: the bytes after them are the next marker, not a segment length.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD9 || marker == 0xDA)
      return Error{ErrorKind::Invalid, "JPEG has no frame header before its data"};
    if (at + 2 > b.size()) return Error{ErrorKind::Invalid, "JPEG segment length truncated"};
    const std::uint32_t length = be16(b, at);
    if (length < 2) return Error{ErrorKind::Invalid, "JPEG segment length below 2"};
    if (isStartOfFrame(marker)) {
      // The 7 bytes are length (2), precision (1), height (2) and width (2); the height comes
      // first, hence the swapped offsets below.
      if (length < 7 || at + 7 > b.size())
        return Error{ErrorKind::Invalid, "JPEG frame header truncated"};
      return checked(be16(b, at + 5), be16(b, at + 3), "JPEG");
    }
    // The length counts its own two bytes and at points to them: in FF D8 FF E0 00 10, at is 4 and
    // the length 16, so the next marker is due at 20. A jump past the end is caught at the top of
    // the loop.
    at += length;
  }
}

}  // namespace

Result<ImageSize> readImageSize(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= kPngSignature.size() &&
      std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin())) {
    return readPng(bytes);
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) return readJpeg(bytes);
  return Error{ErrorKind::Unsupported, "not a PNG or JPEG image"};
}

}  // namespace platform::engine
