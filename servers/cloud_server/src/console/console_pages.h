// The console's pages as HTML text: pure functions of what they show. Every
// text that comes from outside (an operator's or a player's name, a figure's
// label, an error) goes through htmlEscape, so nothing shown can become markup
// or script. The pages load only the console's own style sheet and script.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <optional>
#include <vector>

#include "cloud_server/operator_store.h"
#include "cloud_server/user_store.h"
#include "platform/core/json.h"

namespace cloud_server {

// & < > " ' as character references: safe in text and in quoted attributes.
std::string htmlEscape(std::string_view text);

// What every page of a signed-in operator shows around its own part.
struct PageFrame {
  std::string title;
  std::string operatorName;
  OperatorRole role = OperatorRole::Viewer;
  std::string csrfToken;  // for the sign-out form
};

// <input type="hidden"> of a form, its value escaped.
std::string hiddenInput(std::string_view name, std::string_view value);

// A page of a signed-in operator: the frame's header and navigation around body.
std::string consolePage(const PageFrame& frame, std::string_view body);

std::string signInPage(std::string_view csrfToken, std::string_view message,
                       std::string_view typedName);
// The Status page of a StatusBoard snapshot.
std::string statusPage(const PageFrame& frame, const platform::Json& snapshot);
// The Previous and Next links of a listing a page at a time (page from 0),
// each to href (HTML-escaped already, ending where the page number goes);
// nothing when there is only the one page.
std::string pageLinks(std::string_view href, std::int64_t page, bool more);
// A message paragraph (escaped); nothing when message is empty. A message
// that something failed or is missing, or with done that a change was made.
std::string messageParagraph(std::string_view message, bool done = false);
// The Audit page: the changes made through the console, newest first.
std::string auditPage(const PageFrame& frame, const std::vector<AuditEntry>& entries);

// A figure's value as the page shows it: whole numbers as such, others to two
// decimals, "–" when unknown (the page's script writes them the same way).
std::string figureText(const platform::Json& value);
// The points of a sparkline of values (null where unknown) in a 120 x 24 box.
std::string sparklinePoints(const platform::Json& history);

}  // namespace cloud_server
