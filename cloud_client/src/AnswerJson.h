// The JSON of an answer from the service. A text in it that holds bytes that
// are not UTF-8 (a fault quoting a request's damaged bytes, say) does not make
// the whole answer unreadable: each such byte reads as U+FFFD, so a fault keeps
// its codes and a success stays a success.
#pragma once

#include <string_view>

#include "platform/core/json.h"
#include "platform/core/utf8.h"

namespace cloud {

inline platform::Result<platform::Json> parseAnswerJson(std::string_view answer) {
  auto decoded = platform::parseJson(answer);
  if (decoded || platform::isValidUtf8(answer)) return decoded;
  return platform::parseJson(platform::validUtf8(answer));
}

}  // namespace cloud
