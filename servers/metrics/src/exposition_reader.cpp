/*
 * Parses the Prometheus text format strictly into an Exposition, which can then be asked for
 * samples by name and labels. readExposition cuts the text into lines and hands those that are not
 * blank to one LineReader, as a comment when they start with '#' and as a sample otherwise. The
 * LineReader carries state from line to line, so the order of lines matters: a family's samples
 * must stand together, and its TYPE may not follow them. The first bad line ends the reading with
 * an error, and nothing read so far is returned.
 */
#include "server_metrics/exposition_reader.h"

#include <algorithm>
#include <limits>
#include <set>

#include "platform/core/number_text.h"

namespace server_metrics {
namespace {

bool isNameStart(char c, bool colonAllowed) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (colonAllowed && c == ':');
}
bool isNameChar(char c, bool colonAllowed) {
  return isNameStart(c, colonAllowed) || (c >= '0' && c <= '9');
}

// The name at the start of text (metric names may hold ':', label names not);
// empty when there is none.
std::string_view takeName(std::string_view& text, bool colonAllowed) {
  // On a match text moves past the longest run of name characters, so "http_total{" leaves "{";
  // without one text stays as it was.
  if (text.empty() || !isNameStart(text[0], colonAllowed)) return {};
  std::size_t n = 1;
  while (n < text.size() && isNameChar(text[n], colonAllowed)) ++n;
  std::string_view name = text.substr(0, n);
  text.remove_prefix(n);
  return name;
}

void skipBlanks(std::string_view& text) {
  while (!text.empty() && (text[0] == ' ' || text[0] == '\t')) text.remove_prefix(1);
}

// Words for values that are not finite are matched exactly, case included, before the number
// parser is tried. Used for sample values and for the "le" bounds of buckets.
std::optional<double> readValue(std::string_view text) {
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "+Inf" || text == "Inf") return std::numeric_limits<double>::infinity();
  if (text == "-Inf") return -std::numeric_limits<double>::infinity();
  return platform::parseNumberText(text);
}

// An optional minus, then 1 to 19 digits; "-" alone fails. Nothing is converted, so the number's
// size is not checked beyond its digits.
bool isWholeNumber(std::string_view text) {
  if (!text.empty() && text[0] == '-') text.remove_prefix(1);
  return !text.empty() && text.size() <= 19 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The family a sample's name belongs to, given the TYPE lines so far.
std::string familyOf(std::string_view name, const std::map<std::string, std::string>& types) {
  // The suffix is cut off only when the base has a histogram or summary TYPE: with "# TYPE x
  // histogram" read, "x_sum" belongs to "x", but without it "x_sum" is a family of its own.
  for (std::string_view suffix : {"_bucket", "_sum", "_count"}) {
    if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
      std::string base(name.substr(0, name.size() - suffix.size()));
      auto it = types.find(base);
      if (it != types.end() && (it->second == "histogram" || it->second == "summary")) return base;
    }
  }
  return std::string(name);
}

// The state kept between lines. Results go straight into out, which must outlive the reader.
struct LineReader {
  Exposition& out;
  std::set<std::string> familiesDone;  // families whose samples have ended
  // Empty before the first sample. It enters familiesDone when a sample of another family arrives.
  std::string currentFamily;
  // Name and sorted labels of the samples read so far, so that the same labels in another order
  // still count as a repeat.
  std::set<std::pair<std::string, SampleLabels>> seen;

  platform::Result<void> comment(std::string_view line) {
    std::string_view rest = line.substr(1);
    skipBlanks(rest);
    // The blank is part of the match, so "# HELPER" is an ordinary comment and is skipped.
    const bool help = rest.substr(0, 5) == "HELP ";
    const bool type = rest.substr(0, 5) == "TYPE ";
    if (!help && !type) return {};  // any other comment
    rest.remove_prefix(5);
    skipBlanks(rest);
    std::string_view name = takeName(rest, true);
    if (name.empty()) return platform::Error{"a HELP or TYPE line without a metric name"};
    // takeName stops at the first character a name cannot hold: "a-b" leaves "-b" and is refused
    // here.
    if (!rest.empty() && rest[0] != ' ' && rest[0] != '\t') {
      return platform::Error{"a bad character in the metric name"};
    }
    skipBlanks(rest);
    const std::string family(name);
    if (help) {
      if (out.helps.count(family)) return platform::Error{"a second HELP for " + family};
      std::string text;
      for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '\\') {
          text += rest[i];
          continue;
        }
        // Steps onto the escaped character; the loop's own ++i then passes it. A quote has no
        // escape here, unlike in a label value.
        if (++i == rest.size()) return platform::Error{"a HELP text ends in a backslash"};
        if (rest[i] == 'n') {
          text += '\n';
        } else if (rest[i] == '\\') {
          text += '\\';
        } else {
          return platform::Error{"a bad escape in a HELP text"};
        }
      }
      out.helps[family] = text;
      return {};
    }
    static constexpr std::string_view kTypes[] = {"counter", "gauge", "histogram", "summary",
                                                  "untyped"};
    // The whole remainder has to be the type, so a further word after it makes it unknown.
    if (std::find(std::begin(kTypes), std::end(kTypes), rest) == std::end(kTypes)) {
      return platform::Error{"an unknown type \"" + std::string(rest) + "\""};
    }
    if (out.types.count(family)) return platform::Error{"a second TYPE for " + family};
    // Both are checked because the family being read is not yet in familiesDone.
    if (familiesDone.count(family) || currentFamily == family) {
      return platform::Error{"the TYPE of " + family + " after its samples"};
    }
    out.types[family] = std::string(rest);
    return {};
  }

  // Expects rest to start at '{' and, on success, leaves it just past the '}'. Labels are appended
  // in the order written.
  platform::Result<void> labels(std::string_view& rest, SampleLabels& labels) {
    rest.remove_prefix(1);  // '{'
    for (;;) {
      skipBlanks(rest);
      // Tested at the start of each round, which lets through both "{}" and a comma before the
      // brace, as in {a="1",}.
      if (!rest.empty() && rest[0] == '}') {
        rest.remove_prefix(1);
        return {};
      }
      std::string_view name = takeName(rest, false);
      if (name.empty()) return platform::Error{"a label without a valid name"};
      // Prometheus reserves such names for its own use.
      if (name.substr(0, 2) == "__") return platform::Error{"a label name starting with __"};
      for (const auto& [other, value] : labels) {
        if (other == name) return platform::Error{"the label " + std::string(name) + " twice"};
      }
      skipBlanks(rest);
      if (rest.empty() || rest[0] != '=') return platform::Error{"a label without '='"};
      rest.remove_prefix(1);
      skipBlanks(rest);
      if (rest.empty() || rest[0] != '"') return platform::Error{"a label value without quotes"};
      rest.remove_prefix(1);
      std::string value;
      // Reads up to the first quote without a backslash before it, so ',' and '}' inside the
      // quotes are plain text.
      for (;;) {
        if (rest.empty()) return platform::Error{"a label value without its closing quote"};
        const char c = rest[0];
        rest.remove_prefix(1);
        if (c == '"') break;
        if (c != '\\') {
          value += c;
          continue;
        }
        if (rest.empty()) return platform::Error{"a label value ends in a backslash"};
        const char escaped = rest[0];
        rest.remove_prefix(1);
        if (escaped == 'n') {
          value += '\n';
        } else if (escaped == '\\' || escaped == '"') {
          value += escaped;
        } else {
          return platform::Error{"a bad escape in a label value"};
        }
      }
      labels.emplace_back(std::string(name), std::move(value));
      skipBlanks(rest);
      if (!rest.empty() && rest[0] == ',') {
        rest.remove_prefix(1);
        continue;
      }
      // The brace is left in place for the test at the top of the loop, which consumes it.
      if (!rest.empty() && rest[0] == '}') continue;
      return platform::Error{"labels not separated by ','"};
    }
  }

  // Reads name, labels, value and an optional time stamp, then checks the sample against the lines
  // before it. It is added to out only once it has passed all the checks.
  platform::Result<void> sample(std::string_view line) {
    std::string_view rest = line;
    std::string_view name = takeName(rest, true);
    if (name.empty()) return platform::Error{"a sample without a valid metric name"};
    Sample sample;
    sample.name = std::string(name);
    if (!rest.empty() && rest[0] == '{') {
      if (auto read = labels(rest, sample.labels); !read) return read;
    }
    if (rest.empty() || (rest[0] != ' ' && rest[0] != '\t')) {
      return platform::Error{"a sample's value is not set apart by a blank"};
    }
    skipBlanks(rest);
    // Without a blank this is npos, and substr then takes the rest of the line as the value.
    const std::size_t blank = rest.find_first_of(" \t");
    std::optional<double> value = readValue(rest.substr(0, blank));
    if (!value) return platform::Error{"a sample's value is not a number"};
    sample.value = *value;
    if (blank != std::string_view::npos) {
      rest.remove_prefix(blank);
      skipBlanks(rest);
      // The time stamp is checked and then dropped. A further word fails too, since a blank is not
      // a digit.
      if (!rest.empty() && !isWholeNumber(rest)) {
        return platform::Error{"a sample's time stamp is not a whole number"};
      }
    }

    const std::string family = familyOf(sample.name, out.types);
    if (family != currentFamily) {
      // With samples of a, b and a again, a is marked done when b starts, so the third sample is
      // refused.
      if (familiesDone.count(family)) {
        return platform::Error{"the samples of " + family + " are not together"};
      }
      if (!currentFamily.empty()) familiesDone.insert(currentFamily);
      currentFamily = family;
    }
    auto type = out.types.find(family);
    // A histogram's samples need a suffix; "le" is required on "_bucket", where it must be a
    // number, and refused on "_sum" and "_count".
    if (type != out.types.end() && type->second == "histogram") {
      const bool hasLe = std::any_of(sample.labels.begin(), sample.labels.end(),
                                     [](const auto& label) { return label.first == "le"; });
      if (sample.name == family) return platform::Error{"a histogram sample without a suffix"};
      if (sample.name == family + "_bucket") {
        if (!hasLe) return platform::Error{"a histogram bucket without \"le\""};
        const auto le = std::find_if(sample.labels.begin(), sample.labels.end(),
                                     [](const auto& label) { return label.first == "le"; });
        if (!readValue(le->second)) return platform::Error{"a bucket's \"le\" is not a number"};
      } else if (hasLe) {
        return platform::Error{"\"le\" outside a histogram bucket"};
      }
    }
    // A copy is sorted for the comparison; the stored sample keeps its labels as written.
    SampleLabels sorted = sample.labels;
    std::sort(sorted.begin(), sorted.end());
    if (!seen.emplace(sample.name, std::move(sorted)).second) {
      return platform::Error{"the series " + sample.name + " twice"};
    }
    out.samples.push_back(std::move(sample));
    return {};
  }
};

}  // namespace

platform::Result<Exposition> readExposition(std::string_view text) {
  Exposition exposition;
  // With this ensured, find('\n') below always succeeds and end + 1 stays within the text. An
  // empty text is valid and gives an empty Exposition.
  if (!text.empty() && text.back() != '\n') {
    return platform::Error{platform::ErrorKind::Invalid, "the last line has no newline"};
  }
  LineReader reader{exposition, {}, {}, {}};
  std::size_t number = 0;
  while (!text.empty()) {
    // Blank lines count as well, so the number in an error matches the line in the text.
    ++number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    std::string_view trimmed = line;
    skipBlanks(trimmed);
    if (trimmed.empty()) continue;
    auto read = trimmed[0] == '#' ? reader.comment(trimmed) : reader.sample(trimmed);
    if (!read) {
      return platform::Error{platform::ErrorKind::Invalid,
                             "line " + std::to_string(number) + ": " + read.error().message};
    }
  }
  return exposition;
}

// Labels may be given in any order but must match in full: a sample with one label more is passed
// over. nullopt when no sample matches.
std::optional<double> Exposition::value(std::string_view name, const SampleLabels& labels) const {
  SampleLabels wanted = labels;
  std::sort(wanted.begin(), wanted.end());
  for (const Sample& sample : samples) {
    if (sample.name != name || sample.labels.size() != wanted.size()) continue;
    SampleLabels have = sample.labels;
    std::sort(have.begin(), have.end());
    if (have == wanted) return sample.value;
  }
  return std::nullopt;
}

// The name is compared whole, so "x" leaves out "x_sum". Gives 0 when nothing matches, which
// value() would tell apart from a real 0.
double Exposition::sum(std::string_view name) const {
  double total = 0;
  for (const Sample& sample : samples) {
    if (sample.name == name) total += sample.value;
  }
  return total;
}

// The pointers lead into samples, so they hold only while this Exposition lives and its samples
// are not changed.
std::vector<const Sample*> Exposition::series(std::string_view name) const {
  std::vector<const Sample*> found;
  for (const Sample& sample : samples) {
    if (sample.name == name) found.push_back(&sample);
  }
  return found;
}

}  // namespace server_metrics
