/*
 * Builds HTML by appending to strings: a page function makes a body, and layout sets it in the
 * document with its head, header and script. Signed-in pages take their header from frameHeader,
 * while the sign-in page passes an empty one. Values are escaped where they are inserted, since
 * layout copies header and body as they stand; a new value in a body must go through htmlEscape
 * there, and only once. Figures come out of Json with fallbacks for absent members, so a snapshot
 * lacking some of them still gives a page.
 */
#include "console/console_pages.h"

#include <algorithm>
#include <cmath>

#include "platform/core/number_text.h"

namespace cloud_server {
namespace {

// These must agree with the viewBox, width and height that statusPage writes on the svg, or the
// line would be cut off or fail to fill it.
constexpr double kSparkWidth = 120;
constexpr double kSparkHeight = 24;

// Escapes the title alone. The header and body are taken as finished markup.
std::string layout(std::string_view title, std::string_view header, std::string_view body) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  page += htmlEscape(title);
  page +=
      " · Orvane console</title>\n<link rel=\"stylesheet\" href=\"/console/assets/console.css\">\n"
      "</head>\n<body>\n<header>\n<span class=\"brand\">Orvane console</span>\n";
  page += header;
  page += "</header>\n<main>\n";
  page += body;
  page += "</main>\n<script src=\"/console/assets/console.js\"></script>\n</body>\n</html>\n";
  return page;
}

// Signing out is a POST form carrying the CSRF token, not a link like the navigation beside it.
std::string frameHeader(const PageFrame& frame) {
  std::string header =
      "<nav><a href=\"/console/status\">Status</a><a href=\"/console/players\">Players</a>"
      "<a href=\"/console/documents\">Documents</a><a href=\"/console/games\">Games</a><a "
      "href=\"/console/rewards\">Rewards</a>"
      "<a href=\"/console/push\">Push</a><a href=\"/console/audit\">Audit</a></nav>\n";
  header += "<form class=\"who\" method=\"post\" action=\"/console/sign-out\">";
  header += "<span>" + htmlEscape(frame.operatorName) + " (" +
            std::string(operatorRoleName(frame.role)) + ")</span> ";
  header += "<input type=\"hidden\" name=\"csrf\" value=\"" + htmlEscape(frame.csrfToken) + "\">";
  header += "<button type=\"submit\">Sign out</button></form>\n";
  return header;
}

}  // namespace

std::string hiddenInput(std::string_view name, std::string_view value) {
  return "<input type=\"hidden\" name=\"" + htmlEscape(name) + "\" value=\"" + htmlEscape(value) +
         "\">";
}

// The body must be escaped by the caller; only the frame's own values are escaped on the way.
std::string consolePage(const PageFrame& frame, std::string_view body) {
  return layout(frame.title, frameHeader(frame), body);
}

// Works in one pass over the input, so the ampersands it writes are not escaped again: <b> becomes
// &lt;b&gt;. Calling it twice does change the text, as &lt; would turn into &amp;lt;. The five
// characters are ASCII, so the bytes of longer UTF-8 sequences pass through untouched.
std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Anything but a finite number gives the dash. Rounding scales by 100 and back: 3.14159 becomes
// 314.159, then 314, then 3.14.
std::string figureText(const platform::Json& value) {
  if (!value.isNumber() || !std::isfinite(value.asNumber())) return "–";
  return platform::numberText(std::round(value.asNumber() * 100) / 100);
}

// Scales the values to the largest one, with a pixel kept free at top and bottom. For 0, 5, 10 the
// step is 60 and the largest is 10, giving 0,23 then 60,12 then 120,1. SVG's y axis runs
// downwards, hence the subtraction from the height.
std::string sparklinePoints(const platform::Json& history) {
  if (!history.isArray()) return {};
  const auto& values = history.asArray();
  // Starting from 0 means that a history of zeros has no positive maximum; the test below then
  // avoids dividing by zero and draws the line flat at y 23.
  double most = 0;
  for (const auto& v : values) {
    if (v.isNumber() && std::isfinite(v.asNumber())) most = std::max(most, v.asNumber());
  }
  std::string points;
  // Values span the whole width with one gap fewer than there are values: five give steps of 30. A
  // single value would divide by zero, so its step is 0 and it sits at x 0.
  const double step = values.size() > 1 ? kSparkWidth / static_cast<double>(values.size() - 1) : 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // An unknown value adds no point but still takes up its place on the x axis, so the line runs
    // straight across from its neighbours.
    if (!values[i].isNumber() || !std::isfinite(values[i].asNumber())) continue;
    const double y =
        kSparkHeight - (most > 0 ? values[i].asNumber() / most * (kSparkHeight - 2) : 0) - 1;
    if (!points.empty()) points += ' ';
    points += platform::numberText(std::round(static_cast<double>(i) * step * 10) / 10) + "," +
              platform::numberText(std::round(y * 10) / 10);
  }
  return points;
}

// The typed name is put back into its field after a failed attempt; the password field is always
// written empty.
std::string signInPage(std::string_view csrfToken, std::string_view message,
                       std::string_view typedName) {
  std::string body = "<h1>Sign in</h1>\n";
  if (!message.empty())
    body += "<p class=\"message\" role=\"alert\">" + htmlEscape(message) + "</p>\n";
  body += "<form class=\"sign-in\" method=\"post\" action=\"/console/sign-in\">\n";
  body += "<input type=\"hidden\" name=\"csrf\" value=\"" + htmlEscape(csrfToken) + "\">\n";
  body +=
      "<label>Operator <input name=\"name\" id=\"name\" autocomplete=\"username\" required "
      "value=\"" +
      htmlEscape(typedName) + "\"></label>\n";
  body +=
      "<label>Password <input name=\"password\" id=\"password\" type=\"password\" "
      "autocomplete=\"current-password\" required></label>\n";
  body += "<button type=\"submit\" id=\"sign-in\">Sign in</button>\n</form>\n";
  return layout("Sign in", "", body);
}

// The data- attributes carry the interval, and the index, name and key of what is shown, beside
// the visible text.
std::string statusPage(const PageFrame& frame, const platform::Json& snapshot) {
  const platform::Json* interval = snapshot.find("intervalMs");
  std::string body = "<h1>Status</h1>\n<div id=\"status-board\" data-interval=\"" +
                     figureText(interval ? *interval : platform::Json()) + "\">\n";
  const platform::Json* sources = snapshot.find("sources");
  std::size_t index = 0;
  // Without sources the loop runs over an empty array. The conditional yields a temporary, which
  // the range-based for keeps alive until the loop ends.
  for (const platform::Json& source : sources ? sources->asArray() : platform::Json::Array{}) {
    // A source counts as up only when the member exists, is a boolean and is true; anything else
    // shows as down.
    const bool up = source.find("up") && source.find("up")->isBool() && source.find("up")->asBool();
    const std::string error = source.getString("error").value_or("");
    // Escaped once here, then used both in the attribute and in the heading, so it must not be
    // escaped again below.
    const std::string name = htmlEscape(source.getString("name").value_or(""));
    body += "<section class=\"source\" data-index=\"" + std::to_string(index++) +
            "\" data-name=\"" + name + "\">\n<h2>" + name + " <span class=\"state " +
            (up ? "up" : "down") + "\">" + (up ? "up" : "down") + "</span></h2>\n";
    body += "<p class=\"error\">" + htmlEscape(error) + "</p>\n<table>\n";
    const platform::Json* figures = source.find("figures");
    for (const platform::Json& figure : figures ? figures->asArray() : platform::Json::Array{}) {
      const platform::Json* value = figure.find("value");
      // A figure without a value or history is given an empty Json instead, which shows as a dash
      // and a line without points.
      const platform::Json* history = figure.find("history");
      body += "<tr data-key=\"" + htmlEscape(figure.getString("key").value_or("")) + "\"><th>" +
              htmlEscape(figure.getString("label").value_or("")) + "</th><td class=\"value\">" +
              figureText(value ? *value : platform::Json()) +
              "</td><td><svg class=\"spark\" viewBox=\"0 0 120 24\" width=\"120\" height=\"24\" "
              "aria-hidden=\"true\"><polyline points=\"" +
              sparklinePoints(history ? *history : platform::Json()) + "\"/></svg></td></tr>\n";
    }
    body += "</table>\n</section>\n";
  }
  body += "</div>\n";
  return layout(frame.title, frameHeader(frame), body);
}

// Pages count from 0 in links but from 1 in the text: page 1 with more to come shows "page 2"
// between links to 0 and 2. A page past the first keeps its Previous link even when nothing
// follows.
std::string pageLinks(std::string_view href, std::int64_t page, bool more) {
  if (page == 0 && !more) return {};
  auto link = [&](std::int64_t to, std::string_view label, std::string_view id) {
    return "<a id=\"" + std::string(id) + "\" href=\"" + std::string(href) + std::to_string(to) +
           "\">" + std::string(label) + "</a>";
  };
  std::string text = "<p class=\"pages\">";
  if (page > 0) text += link(page - 1, "Previous", "previous") + " ";
  text += "page " + std::to_string(page + 1);
  if (more) text += " " + link(page + 1, "Next", "next");
  return text + "</p>\n";
}

// The role tells assistive technology how to announce the paragraph: an alert interrupts, a status
// waits its turn.
std::string messageParagraph(std::string_view message, bool done) {
  if (message.empty()) return {};
  if (done) return "<p class=\"message done\" role=\"status\">" + htmlEscape(message) + "</p>\n";
  return "<p class=\"message\" role=\"alert\">" + htmlEscape(message) + "</p>\n";
}

// Rows follow the order of entries, so the caller must pass them newest first. The before and
// after texts are shown as they were recorded, escaped but not parsed.
std::string auditPage(const PageFrame& frame, const std::vector<AuditEntry>& entries) {
  std::string body =
      "<h1>Audit</h1>\n<table class=\"audit\">\n<tr><th>When</th><th>Operator</th>"
      "<th>What</th><th>Of</th><th>Before</th><th>After</th></tr>\n";
  for (const AuditEntry& e : entries) {
    body += "<tr><td>" + htmlEscape(e.at) + "</td><td>" + htmlEscape(e.operatorName) + "</td><td>" +
            htmlEscape(e.action) + "</td><td>" + htmlEscape(e.target) + "</td><td><code>" +
            htmlEscape(e.before) + "</code></td><td><code>" + htmlEscape(e.after) +
            "</code></td></tr>\n";
  }
  body += "</table>\n";
  return layout(frame.title, frameHeader(frame), body);
}

}  // namespace cloud_server
