// The Push page: the channels and their subscribers, and a player's device
// tokens with each one's outbox. It reads only. A device token is a secret of
// the service (whoever holds it can be sent to as that device): the page shows
// a fingerprint of it, never the token.
#include "console/console_answers.h"
#include "console/console_economy.h"
#include "console/operator_console.h"
#include "platform/core/crypto.h"
#include "platform/core/percent.h"
#include "store_database.h"

namespace cloud_server {
namespace {

// Each cap is bound as a LIMIT in a query below, which keeps the page's size bounded. kMaxOutbox
// counts per token, so one player's page holds at most 200 * 100 = 20000 outbox lines. Only
// channelsOfToken reads without a cap.
constexpr std::int64_t kMaxDevices = 200;
constexpr std::int64_t kMaxOutbox = 100;  // the newest of each token's messages
constexpr std::int64_t kMaxChannels = 500;
constexpr std::int64_t kMaxSubscribers = 1000;

// Looks the channels up by the token itself, which is the key of push_channel_devices, so the
// caller must pass the full token and not its fingerprint.
std::vector<std::string> channelsOfToken(sql::Connection& db, const std::string& token) {
  Statement rows(db,
                 "SELECT c.name FROM push_channel_devices d JOIN push_channels c "
                 "ON c.id = d.channel_id WHERE d.token = ?1 ORDER BY c.name");
  rows.bind(1, token);
  std::vector<std::string> names;
  while (rows.step() == Step::Row) names.push_back(rows.text(0));
  return names;
}

// The inner query picks the newest rows by descending id, and the outer one turns them back to
// oldest first for reading. With ids 1 to 130 for a token, the inner query keeps 130 down to 31
// and the page lists 31 to 130.
std::vector<OutboxLine> outboxOf(sql::Connection& db, const std::string& token) {
  Statement rows(db,
                 "SELECT payload, channel, sent_on, expires_on FROM (SELECT * FROM push_outbox "
                 "WHERE token = ?1 ORDER BY id DESC LIMIT ?2) newest ORDER BY id");
  rows.bind(1, token).bind(2, kMaxOutbox);
  std::vector<OutboxLine> lines;
  while (rows.step() == Step::Row) {
    // The columns fill OutboxLine by position, so the order of the SELECT and the order of the
    // fields must change together.
    lines.push_back({rows.text(0), rows.text(1), rows.text(2), rows.text(3)});
  }
  return lines;
}

// The value is encoded twice in the address, first for the query and then for the HTML attribute,
// but only HTML-escaped in the visible text: a channel "a&b" links to "a%26b" and reads "a&b". The
// key goes in as it is, so pass a fixed word such as "user" or "channel".
std::string link(std::string_view key, std::string_view value) {
  return "<a href=\"/console/push?" + std::string(key) + "=" +
         htmlEscape(platform::percentEncode(value)) + "\">" + htmlEscape(value) + "</a>";
}

// With withUser the row has four cells, as the header of the channel-devices table in pushPage
// needs; without it there are three.
std::string deviceRow(const ConsoleDevice& d, bool withUser) {
  std::string row = "<tr><td><code class=\"fingerprint\">" + htmlEscape(d.fingerprint) +
                    "</code></td><td>" + htmlEscape(d.type) + "</td>";
  if (withUser) row += "<td>" + link("user", d.userName) + "</td>";
  return row + "<td>" + htmlEscape(d.storedOn) + "</td></tr>\n";
}

// The 12 digits and the SHA-1 named in this text repeat what tokenFingerprint does; change both
// together.
constexpr std::string_view kFingerprintNote =
    "<p class=\"note\">Device tokens are secrets of the service and are never shown: each is "
    "shown by its fingerprint, the first 12 hexadecimal digits of the token's SHA-1.</p>\n";

}  // namespace

// A SHA-1 is 20 bytes, or 40 hexadecimal digits, of which the first 12 (48 bits) are kept. The
// same token gives the same fingerprint in a player's list and in a channel's, so an operator can
// match a device between the two.
std::string tokenFingerprint(std::string_view token) {
  return platform::hexEncode(platform::sha1(token)).substr(0, 12);
}

// Runs two more queries for each device while its own statement is still being stepped. A user
// name that no device is stored under gives an empty list; whether such a player exists is not
// looked up.
std::vector<ConsoleDevice> devicesOf(sql::Connection& db, std::string_view userName) {
  Statement rows(db,
                 "SELECT token, type, user_name, stored_on FROM push_devices WHERE user_name = ?1 "
                 "ORDER BY stored_on, token LIMIT ?2");
  rows.bind(1, userName).bind(2, kMaxDevices);
  std::vector<ConsoleDevice> devices;
  while (rows.step() == Step::Row) {
    // The token is held here just long enough to serve as the key of the two lookups.
    // ConsoleDevice gets the fingerprint in its place, so the page builder has no token it could
    // print.
    const std::string token = rows.text(0);
    devices.push_back({tokenFingerprint(token), rows.text(1), rows.text(2), rows.text(3),
                       channelsOfToken(db, token), outboxOf(db, token)});
  }
  return devices;
}

// The counts are subqueries and not joins, so a channel without subscribers is still listed, with
// 0, and the two counts cannot multiply: joining both tables for 3 users and 2 devices would make
// 6 rows.
std::vector<ConsoleChannel> consoleChannels(sql::Connection& db) {
  Statement rows(db,
                 "SELECT c.name, c.description, "
                 "(SELECT COUNT(*) FROM push_channel_users u WHERE u.channel_id = c.id), "
                 "(SELECT COUNT(*) FROM push_channel_devices d WHERE d.channel_id = c.id) "
                 "FROM push_channels c ORDER BY c.name LIMIT ?1");
  rows.bind(1, kMaxChannels);
  std::vector<ConsoleChannel> channels;
  while (rows.step() == Step::Row) {
    channels.push_back({rows.text(0), rows.text(1), rows.integer(2), rows.integer(3)});
  }
  return channels;
}

// An absent result means that no channel was found, while a present but empty one is a channel
// without subscribers; push turns the first into a message. Players and devices are capped
// separately, at 1000 each.
std::optional<ChannelSubscribers> channelSubscribers(sql::Connection& db,
                                                     std::string_view channel) {
  Statement found(db, "SELECT id FROM push_channels WHERE name = ?1");
  found.bind(1, channel);
  if (found.step() != Step::Row) return std::nullopt;
  const std::int64_t id = found.integer(0);
  ChannelSubscribers subscribers;
  Statement users(db,
                  "SELECT user_name FROM push_channel_users WHERE channel_id = ?1 "
                  "ORDER BY user_name LIMIT ?2");
  users.bind(1, id).bind(2, kMaxSubscribers);
  while (users.step() == Step::Row) subscribers.users.push_back(users.text(0));
  // The subscription row gives just the token; type, owner and time come from push_devices. As an
  // inner join, it lists a subscription only if its token has a row there.
  Statement devices(db,
                    "SELECT p.token, p.type, p.user_name, p.stored_on FROM push_channel_devices d "
                    "JOIN push_devices p ON p.token = d.token WHERE d.channel_id = ?1 "
                    "ORDER BY p.user_name, p.stored_on LIMIT ?2");
  devices.bind(1, id).bind(2, kMaxSubscribers);
  while (devices.step() == Step::Row) {
    // Channels and outbox stay empty because the subscribers' table does not show them, which
    // spares two queries for each device.
    subscribers.devices.push_back({tokenFingerprint(devices.text(0)),
                                   devices.text(1),
                                   devices.text(2),
                                   devices.text(3),
                                   {},
                                   {}});
  }
  return subscribers;
}

// Builds the page from the view alone, without touching the database. The device part depends on
// view.player, the subscriber part on view.subscribers, and the list of channels is drawn in
// either case. Text from the view must pass through htmlEscape or link before it joins the body.
std::string pushPage(const PageFrame& frame, const PushView& view) {
  std::string body = "<h1>Push</h1>\n";
  body += "<form class=\"search\" method=\"get\" action=\"/console/push\">";
  body += "<label>Player <input name=\"user\" id=\"user\" value=\"" + htmlEscape(view.player) +
          "\"></label> <button type=\"submit\" id=\"find-devices\">Show devices</button></form>\n";
  if (!view.message.empty()) {
    body += "<p class=\"message\" role=\"alert\">" + htmlEscape(view.message) + "</p>\n";
  }
  if (!view.player.empty() || view.subscribers) body += kFingerprintNote;
  if (!view.player.empty()) {
    body += "<h2>Devices of " + htmlEscape(view.player) + "</h2>\n";
    // The view does not tell an unknown player from one without devices, so both get this line.
    if (view.devices.empty()) body += "<p>No device tokens.</p>\n";
    for (const ConsoleDevice& d : view.devices) {
      body += "<section class=\"device\" data-fingerprint=\"" + htmlEscape(d.fingerprint) +
              "\">\n<h3>Token <code class=\"fingerprint\">" + htmlEscape(d.fingerprint) +
              "</code> (" + htmlEscape(d.type) + ", stored " + htmlEscape(d.storedOn) + ")</h3>\n";
      body += "<p>Channels: ";
      for (std::size_t i = 0; i < d.channels.size(); ++i) {
        // The index is 0 for the first name, which therefore gets no comma before it: two channels
        // read "a, b".
        body += (i ? ", " : "") + link("channel", d.channels[i]);
      }
      if (d.channels.empty()) body += "none";
      body +=
          "</p>\n<table class=\"list outbox\">\n<tr><th>Sent</th><th>Expires</th>"
          "<th>Channel</th><th>Text</th></tr>\n";
      for (const OutboxLine& m : d.outbox) {
        body += "<tr><td>" + htmlEscape(m.sentOn) + "</td><td>" + htmlEscape(m.expiresOn) +
                "</td><td>" + htmlEscape(m.channel) + "</td><td class=\"payload\">" +
                htmlEscape(m.payload) + "</td></tr>\n";
      }
      if (d.outbox.empty()) body += "<tr><td colspan=\"4\">The outbox is empty.</td></tr>\n";
      body += "</table>\n</section>\n";
    }
  }
  // Absent both when no channel was asked for and when the name was not found; in the second case
  // the message above has told the operator.
  if (view.subscribers) {
    body += "<h2>Subscribers of " + htmlEscape(view.channel) + "</h2>\n<p>Players: ";
    for (std::size_t i = 0; i < view.subscribers->users.size(); ++i) {
      body += (i ? ", " : "") + link("user", view.subscribers->users[i]);
    }
    if (view.subscribers->users.empty()) body += "none";
    body +=
        "</p>\n<table class=\"list\" id=\"channel-devices\">\n<tr><th>Token</th><th>Type</th>"
        "<th>Player</th><th>Stored</th></tr>\n";
    for (const ConsoleDevice& d : view.subscribers->devices) body += deviceRow(d, true);
    if (view.subscribers->devices.empty()) body += "<tr><td colspan=\"4\">No devices.</td></tr>\n";
    body += "</table>\n";
  }
  body +=
      "<h2>Channels</h2>\n<table class=\"list\" id=\"channels\">\n<tr><th>Channel</th>"
      "<th>Description</th><th>Players</th><th>Devices</th></tr>\n";
  for (const ConsoleChannel& c : view.channels) {
    body += "<tr><td>" + link("channel", c.name) + "</td><td>" + htmlEscape(c.description) +
            "</td><td class=\"number\">" + std::to_string(c.users) + "</td><td class=\"number\">" +
            std::to_string(c.devices) + "</td></tr>\n";
  }
  if (view.channels.empty()) body += "<tr><td colspan=\"4\">No channels yet.</td></tr>\n";
  body += "</table>\n";
  return consolePage(frame, body);
}

// The "user" and "channel" parameters are independent, so one request can fill both parts, and an
// empty one counts as not given. An unknown channel still answers 200, with a message above the
// list of channels.
HttpResponse OperatorConsole::push(const HttpRequest& request, const ConsoleSession& session) {
  const auto query = queryOf(request);
  PushView view;
  view.channels = consoleChannels(*data_);
  view.player = field(query, "user");
  if (!view.player.empty()) view.devices = devicesOf(*data_, view.player);
  view.channel = field(query, "channel");
  if (!view.channel.empty()) {
    view.subscribers = channelSubscribers(*data_, view.channel);
    if (!view.subscribers) view.message = "There is no channel of that name.";
  }
  return html(200, pushPage(frameOf("Push", session), view));
}

}  // namespace cloud_server
