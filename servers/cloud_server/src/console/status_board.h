// The figures of the console's Status page: every interval the service's own
// metrics and each room server's GET /metrics (given as HOST:PORT) are read
// with the text format reader, and a few figures (levels and rates) kept for
// the last minutes. Runs a thread of its own, so that a slow room server
// never holds up a page.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/json.h"

namespace cloud_server {

struct StatusBoardOptions {
  int intervalMs = 2'000;
  std::size_t keep = 150;  // samples kept per source (5 minutes at the default interval)
  int scrapeTimeoutMs = 1'500;
};

class StatusBoard {
 public:
  // cloudText gives the service's own metrics text (any thread).
  StatusBoard(std::function<std::string()> cloudText, std::vector<std::string> roomServers,
              StatusBoardOptions options = {});
  ~StatusBoard();  // stops the thread
  StatusBoard(const StatusBoard&) = delete;
  StatusBoard& operator=(const StatusBoard&) = delete;

  // {"sources":[{"name","kind":"cloud"|"room","up","error","figures":[{"key","label",
  //   "value","history":[...]}]}], "intervalMs"}; values absent (null) until known.
  platform::Json snapshot() const;

  struct Figure {
    std::string key;
    std::string label;
    std::deque<double> history;  // oldest first; NaN where it was unknown
  };
  struct Source {
    std::string name;
    std::string kind;
    std::string url;  // a room server's metrics URL
    bool up = false;
    std::string error;
    std::vector<Figure> figures;
    std::string previousText;  // the last scrape, for rates
    double previousMs = 0;
  };

 private:
  void run();
  void sample();

  std::function<std::string()> cloudText_;
  StatusBoardOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<Source> sources_;
  std::thread thread_;
};

}  // namespace cloud_server
