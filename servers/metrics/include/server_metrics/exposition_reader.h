// A reader of the Prometheus text exposition format (version 0.0.4): what a
// scrape of /metrics answers. Strict, for the console (which shows the room
// servers' figures) and the tests (which check every line we write): a line
// that breaks the format is an error naming the line, never skipped.
//
// Checked: "# HELP" and "# TYPE" lines (one TYPE per family, before its
// samples; counter, gauge, histogram, summary, untyped), metric and label
// names, label values and their escapes (\\ \" \n), one label name once per
// sample, values (decimal, NaN, +Inf, -Inf) and optional whole-number time
// stamps, a histogram's samples (_bucket with "le", _sum, _count), each series
// once, each family's samples together, and a newline after the last line.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/result.h"

namespace server_metrics {

using SampleLabels = std::vector<std::pair<std::string, std::string>>;  // in the order written

struct Sample {
  std::string name;  // as written, e.g. "orvane_request_duration_seconds_bucket"
  SampleLabels labels;
  double value = 0;
};

struct Exposition {
  std::vector<Sample> samples;               // in the order written
  std::map<std::string, std::string> types;  // family name -> "counter", "gauge", ...
  std::map<std::string, std::string> helps;  // family name -> its help text, unescaped

  // The value of the series with exactly these labels (in any order); absent when none.
  std::optional<double> value(std::string_view name, const SampleLabels& labels = {}) const;
  // The sum over every series of that name (0 when none).
  double sum(std::string_view name) const;
  // The series of that name.
  std::vector<const Sample*> series(std::string_view name) const;
};

platform::Result<Exposition> readExposition(std::string_view text);

}  // namespace server_metrics
