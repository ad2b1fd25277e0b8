/*
 * Turns received bytes into an HTTP request and a response back into bytes. The parser remembers
 * nothing between calls and starts again at the front of the buffer each time, so after
 * HttpIncomplete the same bytes must be passed again with more added. A parsed request owns copies
 * of its text and comes with the count of bytes it used, which is where the next request begins.
 * Errors carry the status to answer with.
 */
#include "cloud_server/http_message.h"

#include <charconv>

#include "platform/core/config_check.h"
#include "platform/core/utf8.h"

namespace cloud_server {

// maxBodyBytes is not checked here; with 0 the parser refuses any request that announces a body.
platform::Result<void> HttpLimits::validate() const {
  return platform::ConfigCheck()
      .positive("maxHeaderBytes", maxHeaderBytes)
      .positive("maxHeaderCount", maxHeaderCount)
      .result();
}
namespace {

// Folds only ASCII A to Z, so the result does not depend on the locale and other bytes must match
// exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// RFC 9110 token characters, for methods and header names.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Walks a comma-separated list. For "keep-alive, Close" and "close", the first item fails, the
// prefix up to the comma is dropped, and " Close" matches once trimmed.
bool hasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = trimBlanks(list.substr(0, comma));
    if (equalsNoCase(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

HttpParseError fail(int status, std::string reason) {
  return HttpParseError{status, std::move(reason)};
}

// True when a line of the head so far ends in a bare LF, or holds a CR that is
// not followed by LF. A head cut by bare line feeds would never show its
// CRLF CRLF end, so it is refused as soon as such a byte arrives instead of
// waiting for the time limit. (Reading bare LF as a line end would also do,
// but two readers of one stream that disagree on where lines end are how
// requests get smuggled past a proxy.)
bool hasBareLineBreak(std::string_view head) {
  for (std::size_t i = head.find_first_of("\r\n"); i != std::string_view::npos;
       i = head.find_first_of("\r\n", i + 1)) {
    if (head[i] == '\n') return true;        // a CR before it was stepped over below
    if (i + 1 == head.size()) return false;  // its LF may be on its way
    if (head[i + 1] != '\n') return true;
    // Moves onto the LF of the pair, so the next search starts behind it. In "a\r\nb\n" the CR at
    // 1 moves i to 2, and the search from 3 finds the bare LF at 4.
    ++i;
  }
  return false;
}

}  // namespace

// The view points into target, so it is valid only while the request lives and target is
// unchanged. "/a?b=1" gives "/a"; without a '?' the whole target is returned.
std::string_view HttpRequest::path() const {
  std::string_view t = target;
  return t.substr(0, t.find('?'));
}

std::string_view HttpRequest::query() const {
  std::string_view t = target;
  std::size_t mark = t.find('?');
  return mark == std::string_view::npos ? std::string_view{} : t.substr(mark + 1);
}

// With repeated names the first one wins. An absent header gives nullopt, while a header with an
// empty value gives an empty view.
std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsNoCase(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

HttpParseResult parseHttpRequest(std::string_view buffer, const HttpLimits& limits) {
  // Blank lines before a request are allowed (RFC 9112, 2.2).
  std::size_t start = 0;
  while (start + 1 < buffer.size() && buffer[start] == '\r' && buffer[start + 1] == '\n')
    start += 2;
  std::string_view rest = buffer.substr(start);

  std::size_t headEnd = rest.find("\r\n\r\n");
  // Once the end is known only the head is scanned, because a body may hold any bytes, bare line
  // feeds included.
  if (hasBareLineBreak(rest.substr(0, headEnd == std::string_view::npos ? rest.size() : headEnd))) {
    return fail(400, "a line of the request head does not end in CRLF");
  }
  if (headEnd == std::string_view::npos) {
    // No end can fit within the limit any more, so this gives the same answer as the check below
    // does for a head that arrived whole.
    if (rest.size() > limits.maxHeaderBytes) return fail(431, "request headers too large");
    return HttpIncomplete{};
  }
  if (headEnd + 4 > limits.maxHeaderBytes) return fail(431, "request headers too large");
  std::string_view head = rest.substr(0, headEnd + 2);  // every line ends in CRLF

  HttpRequest request;
  std::size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  head.remove_prefix(lineEnd + 2);

  std::size_t sp1 = requestLine.find(' ');
  // A missing first space is passed on as npos, so one test covers both. "GET /a HTTP/1.1" has
  // spaces at 3 and 6, which makes the target 6 - 3 - 1 = 2 characters long.
  std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos) {
    return fail(400, "malformed request line");
  }
  std::string_view method = requestLine.substr(0, sp1);
  std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = requestLine.substr(sp2 + 1);
  if (!isToken(method)) return fail(400, "malformed method");
  // Only targets that start with a slash are accepted, so "*" and full URLs are refused.
  if (target.empty() || target.front() != '/') return fail(400, "malformed request target");
  for (char c : target) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return fail(400, "malformed request target");
  }
  bool http11;
  if (version == "HTTP/1.1") {
    http11 = true;
  } else if (version == "HTTP/1.0") {
    http11 = false;
  } else if (version.substr(0, 5) == "HTTP/") {
    // "HTTP/2.0" ends here with 505, while lower-case "http/1.1" falls through to 400.
    return fail(505, "HTTP version not supported");
  } else {
    return fail(400, "malformed request line");
  }
  request.method = std::string(method);
  request.target = std::string(target);

  std::optional<std::size_t> contentLength;
  bool expectContinue = false;
  std::optional<std::string_view> connection;
  while (!head.empty()) {
    lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    head.remove_prefix(lineEnd + 2);
    // The line is never empty, since two CRLFs in a row would already have ended the head, so
    // front() is defined.
    if (line.front() == ' ' || line.front() == '\t') return fail(400, "folded header line");
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return fail(400, "malformed header line");
    std::string_view name = line.substr(0, colon);
    std::string_view value = trimBlanks(line.substr(colon + 1));
    // Also refuses an empty name and a blank before the colon, as in "Host : x".
    if (!isToken(name)) return fail(400, "malformed header name");
    for (char c : value) {
      // Bytes from 0x80 up are allowed. Without the cast they would be negative where char is
      // signed and count as control characters.
      auto u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7F) return fail(400, "control character in a header");
    }
    if (request.headers.size() >= limits.maxHeaderCount) return fail(431, "too many headers");

    if (equalsNoCase(name, "Content-Length")) {
      std::size_t length = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      // Requiring the whole value to be read refuses "12abc" and "5, 5"; a sign or a number too
      // big for size_t fails through ec.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
        return fail(400, "malformed Content-Length");
      }
      // Two different lengths would let a proxy and us cut the stream differently.
      if (contentLength && *contentLength != length) return fail(400, "conflicting Content-Length");
      contentLength = length;
    } else if (equalsNoCase(name, "Transfer-Encoding")) {
      return fail(501, "transfer codings are not supported; send Content-Length");
    } else if (equalsNoCase(name, "Expect")) {
      if (!equalsNoCase(value, "100-continue")) return fail(417, "unsupported expectation");
      // An HTTP/1.0 request may carry the expectation, but it is ignored.
      expectContinue = http11;
    } else if (equalsNoCase(name, "Connection")) {
      connection = value;
    }
    request.headers.emplace_back(std::string(name), std::string(value));
  }

  // HTTP/1.1 stays open unless told "close"; HTTP/1.0 closes unless told "keep-alive".
  if (connection) {
    request.keepAlive =
        http11 ? !hasToken(*connection, "close") : hasToken(*connection, "keep-alive");
  } else {
    request.keepAlive = http11;
  }

  std::size_t bodyLength = contentLength.value_or(0);
  // Tested before waiting for the body, so an oversized one is refused on its head alone.
  if (bodyLength > limits.maxBodyBytes) return fail(413, "request body too large");
  std::size_t bodyStart = start + headEnd + 4;
  // The blank line was found, so bodyStart is at most buffer.size() and the subtraction cannot
  // wrap. The flag is returned on each call until the body is complete.
  if (buffer.size() - bodyStart < bodyLength) return HttpIncomplete{expectContinue};
  request.body = std::string(buffer.substr(bodyStart, bodyLength));
  return HttpParsed{std::move(request), bodyStart + bodyLength};
}

std::string_view httpReason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 303:
      return "See Other";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Content Too Large";
    case 417:
      return "Expectation Failed";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "Unknown";
  }
}

// Content-Type, Content-Length and Connection are written here, so putting them in
// response.headers as well would send them twice.
std::string writeHttpResponse(const HttpResponse& response, bool keepAlive) {
  // Every answer is UTF-8, whatever text reached its body.
  if (!platform::isValidUtf8(response.body)) {
    HttpResponse repaired = response;
    repaired.body = platform::validUtf8(response.body);
    // Repairing can change the length, so it happens before Content-Length is written. The
    // recursion ends only because validUtf8 returns text that passes the check.
    return writeHttpResponse(repaired, keepAlive);
  }
  std::string out;
  out.reserve(response.body.size() + 160);
  out += "HTTP/1.1 ";
  out += std::to_string(response.status);
  out += ' ';
  out += httpReason(response.status);
  out += "\r\nContent-Type: ";
  out += response.contentType;
  out += "\r\nContent-Length: ";
  out += std::to_string(response.body.size());
  for (const auto& [name, value] : response.headers) {
    out += "\r\n";
    out += name;
    out += ": ";
    out += value;
  }
  // Header lines are written without their own end, so the first CRLF here closes the last one,
  // whichever it was.
  out += keepAlive ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n";
  out += response.body;
  return out;
}

}  // namespace cloud_server
