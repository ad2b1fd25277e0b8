/*
 * Reads and writes text documents by name in one folder. The name is checked before it is joined
 * to folder_, and read also limits the size and checks the encoding before it hands the text out.
 * Failures come back as Error values; for read, a document that does not exist is no failure but
 * an empty optional.
 */
#include "platform/engine/documents.h"

#include <cstdio>
#include <fstream>
#include <system_error>

namespace platform::engine {
namespace {

// A name must stay inside the folder: no separators, no "." or "..", no NUL.
bool safeName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0) return false;
    int extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // i + extra is the last byte of the sequence, so a text cut off in the middle of a character
    // fails here.
    if (i + static_cast<std::size_t>(extra) >= s.size()) return false;
    // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes (0x03 << 6) | 0x29 =
    // 0xE9.
    for (int k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point allowed for each count of extra bytes, to refuse overlong forms: C0
    // AF decodes to 0x2F, which is below 0x80. Surrogates and values past 0x10FFFF are refused
    // too.
    const std::uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

}  // namespace

std::optional<WriteMode> Documents::modeFromText(std::string_view mode) {
  if (mode == "w") return WriteMode::Replace;
  if (mode == "a") return WriteMode::Append;
  return std::nullopt;
}

Result<std::optional<std::string>> Documents::read(std::string_view name) const {
  if (!safeName(name))
    return Error{ErrorKind::Invalid, "bad document name \"" + std::string(name) + "\""};
  const auto path = folder_ / std::string(name);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::optional<std::string>{};
  if (!std::filesystem::is_regular_file(path, ec)) {
    return Error{ErrorKind::Unsupported,
                 "document " + std::string(name) + " is not a regular file"};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{ErrorKind::Io, "cannot open document " + std::string(name)};
  std::string text;
  char buffer[4096];
  // The last, short block makes read fail but still has a gcount, so it is appended before the
  // loop ends.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) {
      return Error{ErrorKind::TooLarge, "document " + std::string(name) + " is larger than " +
                                            std::to_string(kMaxFileBytes) + " bytes"};
    }
  }
  // A normal end of file sets only the eof and fail bits; bad means a real read error.
  if (in.bad()) return Error{ErrorKind::Io, "cannot read document " + std::string(name)};
  if (!validUtf8(text))
    return Error{ErrorKind::Invalid, "document " + std::string(name) + " is not valid text"};
  return std::optional<std::string>{std::move(text)};
}

Result<void> Documents::write(std::string_view name, std::string_view text, WriteMode mode) const {
  if (!safeName(name))
    return Error{ErrorKind::Invalid, "bad document name \"" + std::string(name) + "\""};
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  const auto path = folder_ / std::string(name);
  std::ofstream out(
      path, std::ios::binary | (mode == WriteMode::Append ? std::ios::app : std::ios::trunc));
  if (!out)
    return Error{ErrorKind::Io, "cannot open document " + std::string(name) + " for writing"};
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so a write that fails only at that point is still caught by the
  // next check.
  out.close();
  if (!out) return Error{ErrorKind::Io, "cannot write document " + std::string(name)};
  return {};
}

}  // namespace platform::engine
