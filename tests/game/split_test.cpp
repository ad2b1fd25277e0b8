#include "game/split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SplitCase {
  const char* text;
  const char* separator;
  std::vector<std::string> pieces;
};

TEST(Split, CutsAtEveryOccurrenceAndKeepsTheTrailingPiece) {
  const SplitCase cases[] = {
      {"", ", ", {""}},                              // empty text: one empty piece
      {"alice", ", ", {"alice"}},                    // no separator: the text itself
      {"alice, ", ", ", {"alice", ""}},              // one friend as stored
      {"alice, bob, ", ", ", {"alice", "bob", ""}},  // two friends as stored
      {"5, 12.5, -3", ", ", {"5", "12.5", "-3"}},    // a match message
      {", ", ", ", {"", ""}},                        // only the separator
      {", , ", ", ", {"", "", ""}},                  // adjacent separators give empty pieces
      {"a,b, c", ", ", {"a,b", "c"}},                // a lone comma does not cut
      {"a ,  b", ", ", {"a ", " b"}},                // extra blanks stay in the pieces
      {"x, y, z", ", ", {"x", "y", "z"}},
      {"a,,,b", ",,", {"a", ",b"}},        // occurrences do not overlap
      {"bo, b, ", ", ", {"bo", "b", ""}},  // a name holding ", " reads as two
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    EXPECT_EQ(game::split(c.text, c.separator), c.pieces);
  }
}

TEST(Split, EmptySeparatorGivesTheWholeText) {
  EXPECT_EQ(game::split("a, b", ""), (std::vector<std::string>{"a, b"}));
}

}  // namespace
