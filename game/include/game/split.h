// Cutting a text at a separator: the friend list and the match messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace game {

// The pieces of text between occurrences of separator, in order. Each
// occurrence (scanning from the start, without overlap) ends one piece; what
// follows the last one, possibly nothing, is the last piece. n occurrences give
// n + 1 pieces; the empty text gives one empty piece. An empty separator
// gives the whole text as one piece.
std::vector<std::string> split(std::string_view text, std::string_view separator);

}  // namespace game
