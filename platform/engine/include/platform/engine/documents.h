// Whole-file text storage in the game's private documents folder. Each call
// opens and closes its file. Names are plain file names (no folders).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.h"

namespace platform::engine {

enum class WriteMode { Replace, Append };  // "w" and "a"

class Documents {
 public:
  static constexpr std::size_t kMaxFileBytes = 1 << 20;  // larger files are refused

  explicit Documents(std::filesystem::path folder) : folder_(std::move(folder)) {}
  const std::filesystem::path& folder() const { return folder_; }

  // The whole content; absent when the file does not exist. An error for a bad
  // name or text that is not UTF-8 (Invalid), a file over kMaxFileBytes
  // (TooLarge), a folder in its place (Unsupported) or unreadable bytes (Io).
  Result<std::optional<std::string>> read(std::string_view name) const;
  // Replace or append (creating the file and the folder if needed); an error
  // for a bad name (Invalid) or a file that cannot be written (Io).
  Result<void> write(std::string_view name, std::string_view text, WriteMode mode) const;
  // "w" / "a" as the store names them; anything else is absent.
  static std::optional<WriteMode> modeFromText(std::string_view mode);

 private:
  std::filesystem::path folder_{};
};

}  // namespace platform::engine
