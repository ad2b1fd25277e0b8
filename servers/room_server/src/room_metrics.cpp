/*
 * Registers the room server's metrics once and fills them from one fresh set of figures at each
 * scrape. The constructor hooks refresh() into the registry, so values are only brought up to date
 * when somebody scrapes. Gauges are set to the current level, and counters are raised to totals
 * kept elsewhere. The busy share alone needs memory, the busy times and clock reading of the last
 * refresh, so two scrapers share it and each sees the time since whichever came last.
 */
#include "room_metrics.h"

#include <algorithm>

namespace room_server::detail {
namespace {

// Three loops give the values "0", "1" and "2"; zero loops still give "0", so the label is never
// without a value.
server_metrics::LabelTable loopLabel(std::size_t loops) {
  server_metrics::LabelTable label{"loop", {}};
  for (std::size_t i = 0; i < std::max<std::size_t>(loops, 1); ++i) {
    label.values.push_back(std::to_string(i));
  }
  return label;
}

}  // namespace

// The callback is kept and called at each refresh, so what it refers to must outlive the scrapes.
// The first busy share is measured from this construction.
RoomMetrics::RoomMetrics(std::size_t loops, std::function<MetricFigures()> figures)
    : figures_(std::move(figures)),
      players_(registry_.gauge("rellix_players",
                               "Players signed in (sessions, those awaiting recovery included)")),
      rooms_(registry_.gauge("rellix_rooms", "Rooms open")),
      connectionsOpen_(registry_.gauge("rellix_connections_open", "Player connections open")),
      queuedBytes_(
          registry_.gauge("rellix_queued_bytes", "Bytes held in the output queues for readers")),
      accepted_(
          registry_.counter("rellix_connections_accepted_total", "Player connections accepted")),
      refused_(registry_.counter("rellix_connections_refused_total",
                                 "Connections closed for a refused authentication")),
      acceptPauses_(registry_.counter("rellix_accept_pauses_total",
                                      "Times accepting stopped for want of file descriptors")),
      relays_(registry_.counter("rellix_relays_total", "Peer updates relayed, by TCP and UDP")),
      recoveries_(registry_.counter("rellix_recoveries_total",
                                    "Sessions taken up again on a new connection")),
      dropped_(registry_.counter("rellix_dropped_bytes_total",
                                 "Bytes discarded with the readers dropped for falling behind")),
      slowReaderDrops_(registry_.counter("rellix_slow_reader_drops_total",
                                         "Readers dropped for falling behind")),
      busySeconds_(registry_.counterTable("rellix_loop_busy_seconds_total",
                                          "Time each event loop spent in turns that had events",
                                          {loopLabel(loops)})),
      busyRatio_(registry_.gaugeTable(
          "rellix_loop_busy_ratio",
          "Share of the time since the scrape before that each event loop was busy (0 to 1)",
          {loopLabel(loops)})),
      loops_(loops),
      lastBusyNs_(loops, 0),
      lastScrape_(std::chrono::steady_clock::now()) {
  for (std::size_t i = 0; i < loops_; ++i) {
    busySeconds_.at({i});
    busyRatio_.at({i});
  }
  // The hook holds this object's address, so the object must stay where it is while the registry
  // can be scraped.
  registry_.beforeScrape([this] { refresh(); });
}

void RoomMetrics::refresh() {
  const MetricFigures f = figures_();
  players_.set(static_cast<double>(f.players));
  rooms_.set(static_cast<double>(f.rooms));
  connectionsOpen_.set(static_cast<double>(f.connectionsOpen));
  queuedBytes_.set(static_cast<double>(f.queuedBytes));
  // The figures are running totals, so they are not added: that would count earlier events again
  // at each scrape.
  accepted_.raiseTo(static_cast<double>(f.connectionsAccepted));
  refused_.raiseTo(static_cast<double>(f.connectionsRefused));
  acceptPauses_.raiseTo(static_cast<double>(f.acceptPauses));
  relays_.raiseTo(static_cast<double>(f.relays));
  recoveries_.raiseTo(static_cast<double>(f.recoveries));
  dropped_.raiseTo(static_cast<double>(f.droppedBytes));
  slowReaderDrops_.raiseTo(static_cast<double>(f.slowReaderDrops));
  // A steady clock, so setting the system time cannot bend the interval.
  const auto now = std::chrono::steady_clock::now();
  const double wallNs = std::chrono::duration<double, std::nano>(now - lastScrape_).count();
  lastScrape_ = now;
  // Bounded by both sizes, as lastBusyNs_ has loops_ entries and the figures bring their own
  // count.
  for (std::size_t i = 0; i < loops_ && i < f.loopBusyNs.size(); ++i) {
    const std::uint64_t busy = f.loopBusyNs[i];
    busySeconds_.at({i}).raiseTo(static_cast<double>(busy) / 1e9);
    // The min keeps the unsigned difference from wrapping: a total below the last one counts as 0.
    const double spent = static_cast<double>(busy - std::min(busy, lastBusyNs_[i]));
    // 1.5e9 ns busy in 5e9 ns gives 0.3. The figures are read a little before the clock, so the
    // two spans may differ slightly and the share is clamped; an interval of zero gives 0 instead
    // of a division by zero.
    busyRatio_.at({i}).set(wallNs > 0 ? std::clamp(spent / wallNs, 0.0, 1.0) : 0);
    lastBusyNs_[i] = busy;
  }
}

}  // namespace room_server::detail
