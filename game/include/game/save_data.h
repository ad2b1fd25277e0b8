// saveData: the few values kept across runs, each the whole text of one file
// "<key>.txt" in the game's documents folder. The key "password" alone is
// served by the device's protected credential storage instead of a file.
//
// The store reports no errors to its callers: a value it cannot write is
// skipped, and a file it cannot read (too large, not text) reads as absent,
// each with a trace line. An unreadable file is left as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/engine/credentials.h"
#include "platform/engine/documents.h"

namespace game {

inline constexpr std::string_view kKeyUser = "user";
inline constexpr std::string_view kKeyPassword = "password";
inline constexpr std::string_view kKeyFriends = "friends";
inline constexpr std::string_view kKeyTickets = "Tickets";

class SaveData {
 public:
  SaveData(const platform::engine::Documents& documents,
           platform::engine::CredentialStore& credentials)
      : documents_(documents), credentials_(credentials) {}

  // mode "w" replaces the value, "a" appends to it (creating it if needed);
  // any other mode writes nothing.
  void writeData(std::string_view key, std::string_view value, std::string_view mode);
  // A number is written in its decimal text form (9 -> "9", 2.5 -> "2.5").
  void writeData(std::string_view key, double value, std::string_view mode);
  // The whole value (possibly empty), or absent when nothing is kept.
  std::optional<std::string> readData(std::string_view key);

 private:
  const platform::engine::Documents& documents_;
  platform::engine::CredentialStore& credentials_;
};

}  // namespace game
