/*
 * Keeps small text values by key, one document per key, except the password key, which goes to the
 * credential store instead. The numeric writeData turns its number into text and passes it to the
 * text overload, so both share one path. A failed write shows up only in the trace, and a failed
 * read also gives the caller nullopt.
 */
#include "game/save_data.h"

#include <string>

#include "platform/core/number_text.h"
#include "platform/core/trace.h"

namespace game {

namespace {

std::string fileName(std::string_view key) {
  return std::string(key) + ".txt";
}

}  // namespace

void SaveData::writeData(std::string_view key, std::string_view value, std::string_view mode) {
  // The mode is parsed before either store is touched, so an unknown one changes nothing.
  const auto writeMode = platform::engine::Documents::modeFromText(mode);
  if (!writeMode) {
    platform::trace("saveData: unknown mode \"" + std::string(mode) + "\" for " + std::string(key) +
                    "; nothing written");
    return;
  }
  if (key == kKeyPassword) {
    std::string stored(value);
    // The credential store is given the whole value, so appending means loading first: "ab"
    // remembered plus "c" saves "abc", and nothing remembered counts as empty.
    if (*writeMode == platform::engine::WriteMode::Append) {
      stored = credentials_.load(std::string(key)).value_or("") + stored;
    }
    if (!credentials_.save(std::string(key), stored)) {
      platform::trace("saveData: protected storage unavailable; the password is not remembered");
    }
    return;
  }
  const auto written = documents_.write(fileName(key), value, *writeMode);
  if (!written) {
    platform::trace("saveData: cannot write " + fileName(key) + ": " + written.error().message);
  }
}

void SaveData::writeData(std::string_view key, double value, std::string_view mode) {
  writeData(key, platform::numberText(value), mode);
}

std::optional<std::string> SaveData::readData(std::string_view key) {
  if (key == kKeyPassword) {
    auto value = credentials_.load(std::string(key));
    // Only whether a password exists is traced, not its text.
    platform::trace(std::string("saveData: read password: ") + (value ? "(remembered)" : "(none)"));
    return value;
  }
  auto read = documents_.read(fileName(key));
  if (!read) {
    platform::trace("saveData: cannot read " + fileName(key) + ": " + read.error().message +
                    "; treated as absent, file left as it is");
    return std::nullopt;
  }
  if (read.value()) {
    platform::traceDetail("saveData: read " + std::string(key) + ": " + *read.value());
  } else {
    platform::traceDetail("saveData: read " + std::string(key) + ": (absent)");
  }
  return std::move(read).value();
}

}  // namespace game
