// Reads the pixel size of a PNG or JPEG image from its first bytes, without
// decoding it. Every length is checked; bad input gives an error: Unsupported
// for bytes of neither kind, Invalid for a broken header or a size out of range.
#pragma once

#include <cstdint>
#include <span>

#include "platform/core/result.h"

namespace platform::engine {

struct ImageSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

Result<ImageSize> readImageSize(std::span<const std::uint8_t> bytes);

}  // namespace platform::engine
