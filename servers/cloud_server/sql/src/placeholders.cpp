#include "cloud_server/sql/placeholders.h"

namespace cloud_server::sql {

std::string postgresPlaceholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 8);
  int highest = 0;
  std::size_t i = 0;
  // Copies from i up to and including the first `end` after it (or to the end).
  auto copyThrough = [&](std::string_view end) {
    const std::size_t found = sql.find(end, i);
    const std::size_t stop = found == std::string_view::npos ? sql.size() : found + end.size();
    out.append(sql.substr(i, stop - i));
    i = stop;
  };
  while (i < sql.size()) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // A doubled quote inside is two quoted runs back to back: the same text.
      out += c;
      ++i;
      copyThrough(std::string_view(&c, 1));
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      copyThrough("\n");
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      out += "/*";
      i += 2;
      copyThrough("*/");
    } else if (c == '?') {
      ++i;
      int number = 0;
      bool numbered = false;
      while (i < sql.size() && sql[i] >= '0' && sql[i] <= '9' && number < 100000) {
        number = number * 10 + (sql[i] - '0');
        numbered = true;
        ++i;
      }
      if (!numbered) number = highest + 1;
      if (number > highest) highest = number;
      out += '$';
      out += std::to_string(number);
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace cloud_server::sql
