/*
 * Cuts text at each separator and keeps empty pieces: "a,,b" gives "a", "" and "b".
 */
#include "game/split.h"

namespace game {

std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  // find() matches an empty separator without advancing, so the loop below would never end.
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, start)) {
    pieces.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

}  // namespace game
