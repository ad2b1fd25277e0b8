#include "game/match_texts.h"

#include "platform/core/number_text.h"

namespace game::texts {

std::string updatePeersText(std::string_view code, std::initializer_list<double> values) {
  std::string text(code);
  for (double value : values) {
    text += kSeparator;
    text += platform::numberText(value);
  }
  return text;
}

std::string updatePeersText(std::string_view code, std::string_view value) {
  std::string text(code);
  text += kSeparator;
  text += value;
  return text;
}

}  // namespace game::texts
