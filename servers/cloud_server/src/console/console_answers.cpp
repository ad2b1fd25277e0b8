/*
 * Builds the console's HTTP answers and reads the fields of its forms and queries. html() and
 * plainText() pass their response through secure(), and redirect() goes through plainText(), so
 * all three carry the same headers. Forms and queries become maps of text, which field() and
 * pageOf() read with a default for what is missing.
 */
#include "console/console_answers.h"

#include <algorithm>
#include <charconv>

#include "cloud_server/data_service.h"

namespace cloud_server {
namespace {

// Inline scripts and styles are blocked under this policy, so pages have to link to their assets.
constexpr std::string_view kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

}  // namespace

// The headers of every console answer.
void secure(HttpResponse& response) {
  // The headers are appended, not replaced, so a response should pass through here only once.
  response.headers.emplace_back("Content-Security-Policy", std::string(kPolicy));
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("X-Frame-Options", "DENY");
  // Not no-referrer: under it a browser sends "Origin: null" with a form, and
  // the origin check could not tell the console's own forms from others'.
  response.headers.emplace_back("Referrer-Policy", "same-origin");
  response.headers.emplace_back("Cache-Control", "no-store");
}

HttpResponse html(int status, std::string body) {
  HttpResponse response{
      .status = status, .body = std::move(body), .contentType = "text/html; charset=utf-8"};
  secure(response);
  return response;
}

HttpResponse plainText(int status, std::string text) {
  HttpResponse response{
      .status = status, .body = std::move(text), .contentType = "text/plain; charset=utf-8"};
  secure(response);
  return response;
}

HttpResponse redirect(std::string location) {
  // The body uses location before the header takes it by move. A 303 makes the browser follow with
  // a GET.
  HttpResponse response = plainText(303, "see " + location + "\n");
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

std::optional<std::map<std::string, std::string>> formOf(const HttpRequest& request) {
  auto type = request.header("Content-Type");
  // The media type is 33 characters long, so a parameter after it, such as a charset, is accepted.
  if (!type || type->substr(0, 33) != "application/x-www-form-urlencoded") return std::nullopt;
  return parseQueryString(request.body);
}

std::string field(const std::map<std::string, std::string>& form, const std::string& name) {
  auto it = form.find(name);
  return it == form.end() ? std::string() : it->second;
}

std::map<std::string, std::string> queryOf(const HttpRequest& request) {
  auto query = parseQueryString(request.query());
  return query ? std::move(*query) : std::map<std::string, std::string>();
}

std::int64_t pageOf(const std::map<std::string, std::string>& fields) {
  const std::string text = field(fields, "page");
  std::int64_t page = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), page);
  // The whole text must be a number: "12x" stops early and gives 0, as do an empty field, a
  // negative number and an overflow.
  if (ec != std::errc() || end != text.data() + text.size() || page < 0) return 0;
  return std::min<std::int64_t>(page, 10000);
}

}  // namespace cloud_server
