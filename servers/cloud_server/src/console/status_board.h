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
#include <string_view>
#include <thread>
#include <vector>

#include "platform/core/json.h"
#include "platform/core/result.h"

namespace cloud_server {

// "127.0.0.1:9100", "rooms.local:9100": a host of letters, digits, '.' and '-'
// and a port 1..65535, so that the URL made of it can only name that host.
bool isHostAndPort(std::string_view text);

// A room server the board is told of: its name on the page, and its metrics
// address (HOST:PORT; empty when it serves none).
struct RoomServerListing {
  std::string name;
  std::string metrics;
};
// The room servers of a cluster, read anew before each sample (on the
// board's thread); an error when the directory cannot be read.
using RoomDirectory = std::function<platform::Result<std::vector<RoomServerListing>>()>;

struct StatusBoardOptions {
  int intervalMs = 2'000;
  std::size_t keep = 150;  // samples kept per source (5 minutes at the default interval)
  int scrapeTimeoutMs = 1'500;
};

class StatusBoard {
 public:
  // cloudText gives the service's own metrics text (any thread).
  // roomDirectory, when given, adds the servers it lists to roomServers at
  // every sample (and drops those it no longer lists).
  StatusBoard(std::function<std::string()> cloudText, std::vector<std::string> roomServers,
              StatusBoardOptions options = {}, RoomDirectory roomDirectory = {});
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
    bool listed = false;  // from the room directory, not the command line
  };

 private:
  void run();
  void sample();
  void list();  // the room directory's servers into sources_

  std::function<std::string()> cloudText_;
  RoomDirectory roomDirectory_;
  StatusBoardOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<Source> sources_;
  std::thread thread_;
};

}  // namespace cloud_server
