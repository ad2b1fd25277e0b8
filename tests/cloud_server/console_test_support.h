// The operator console as a browser meets it, for the console's tests: a
// service with its console, two operators (ann, an admin; vic, a viewer), a
// cookie jar kept by hand, and sign-in and requests over real HTTP.
#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "cloud_server/operator_store.h"
#include "cloud_test_support.h"

namespace cloud_test {

using cloud_server::OperatorRole;

// One answer as the tests read it. A status of -1 means the request never got an HTTP answer.
struct Page {
  int status = 0;
  std::string body;
  platform::HttpHeaders headers;

  // Gives the first header of that name, whatever its letter case, or an empty string. The cast to
  // unsigned char is needed because tolower is undefined for a negative char.
  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      // The sizes must match first: std::equal gets no end for name and would otherwise read past
      // it.
      if (k.size() == name.size() &&
          std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        return v;
      }
    }
    return {};
  }
  // One entry per Set-Cookie line, since header() would give only the first of several.
  std::vector<std::string> cookies() const {
    std::vector<std::string> found;
    for (const auto& [k, v] : headers) {
      if (k == "Set-Cookie" || k == "set-cookie") found.push_back(v);
    }
    return found;
  }
  // The value of a hidden field named csrf in the page.
  std::string csrf() const {
    const std::string marker = "name=\"csrf\" value=\"";
    const std::size_t at = body.find(marker);
    // A page without the field gives an empty token, so a later POST carries an empty csrf instead
    // of stopping the test here.
    if (at == std::string::npos) return {};
    const std::size_t start = at + marker.size();
    return body.substr(start, body.find('"', start) - start);
  }
};

// A browser's cookie jar for one site, kept by hand.
struct Browser {
  std::map<std::string, std::string> cookies;

  // Applies an answer's cookies in their order, so a later line for the same name wins. Attributes
  // other than Max-Age=0 are ignored.
  void take(const Page& page) {
    for (const std::string& line : page.cookies()) {
      const std::size_t equals = line.find('=');
      const std::size_t end = line.find(';');
      const std::string name = line.substr(0, equals);
      // For "sid=abc; Path=/" equals is 3 and end is 7, so the value is the 3 characters from 4,
      // "abc". With no semicolon end is npos, the count becomes huge, and substr stops at the end
      // of the line.
      const std::string value = line.substr(equals + 1, end - equals - 1);
      // An empty value or Max-Age=0 is how a server deletes a cookie, so the jar drops it and
      // stops sending it.
      if (value.empty() || line.find("Max-Age=0") != std::string::npos) {
        cookies.erase(name);
      } else {
        cookies[name] = value;
      }
    }
  }
  std::string cookieHeader() const {
    std::string text;
    for (const auto& [name, value] : cookies)
      text += (text.empty() ? "" : "; ") + name + "=" + value;
    return text;
  }
};

class ConsoleFixture : public CloudFixture {
 protected:
  void tune(cloud_server::CloudServerConfig& c) override {
    // Port 0 lets the system pick a free port; the real one is read back through
    // server->consolePort().
    c.consolePort = 0;
    c.loginThrottle.freeFailures = 3;
  }
  void SetUp() override {
    CloudFixture::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it is checked
    // here before server and database are used.
    if (IsSkipped() || HasFatalFailure()) return;
    addOperator("ann", "correct horse battery", OperatorRole::Admin);
    addOperator("vic", "viewer's password", OperatorRole::Viewer);
    origin = "http://127.0.0.1:" + std::to_string(server->consolePort());
  }

  // Writes straight to the fixture's database through a store of its own, without the console.
  // ASSERT_TRUE returns only from this function, so a caller goes on after a failure.
  void addOperator(const std::string& name, const std::string& password, OperatorRole role) {
    auto hasher = cloud_server::PasswordHasher::create({.memoryKiB = 1024});
    ASSERT_TRUE(hasher.ok());
    auto store = cloud_server::OperatorStore::open(database.value());
    ASSERT_TRUE(store.ok()) << store.error().message;
    ASSERT_TRUE(store.value()
                    ->put({.name = name,
                           .passwordHash = *hasher.value()->hashNow(password),
                           .role = role,
                           .createdOn = "2026-01-01T00:00:00.000Z"})
                    .ok());
  }

  // Sends one request and blocks until it is answered. The browser, if given, supplies its cookies
  // and takes the new ones; port 0 means the fixture's console.
  Page fetch(const std::string& method, const std::string& path, Browser* browser = nullptr,
             const std::string& form = {}, platform::HttpHeaders extra = {}, int port = 0) {
    platform::HttpRequest request;
    request.method = method;
    request.url = "http://127.0.0.1:" + std::to_string(port ? port : server->consolePort()) + path;
    request.body = form;
    if (method == "POST") {
      request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    }
    if (browser && !browser->cookies.empty()) {
      request.headers.emplace_back("Cookie", browser->cookieHeader());
    }
    for (auto& header : extra) request.headers.push_back(std::move(header));
    Page page;
    bool done = false;
    // The callback writes to locals by reference, so the function must not return before done is
    // set. The loop below polls the client until then and has no time limit of its own.
    http.send(request, [&](const platform::HttpResponse& r) {
      page.status = r.networkFailure ? -1 : r.status;
      page.body = r.body;
      page.headers = r.headers;
      done = true;
    });
    while (!done) {
      http.poll();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (browser) browser->take(page);
    return page;
  }

  // Signs in as a browser would: the form, then its POST from the console's
  // origin; on the fixture's console, or on the console at port.
  Page signIn(Browser& browser, const std::string& name, const std::string& password,
              int port = 0) {
    // The GET comes first because its page holds the csrf token, and any cookies it sets must go
    // back with the POST.
    const Page form = fetch("GET", "/console/sign-in", &browser, {}, {}, port);
    const std::string from = port ? "http://127.0.0.1:" + std::to_string(port) : origin;
    return fetch("POST", "/console/sign-in", &browser,
                 "csrf=" + form.csrf() + "&name=" + escapePathValue(name) +
                     "&password=" + escapePathValue(password),
                 {{"Origin", from}, {"Sec-Fetch-Site", "same-origin"}}, port);
  }

  // A changing form of a signed-in operator, sent as the console's own page sends it.
  Page change(Browser& browser, const std::string& path, const std::string& form) {
    // Takes a fresh token from the status page before each change. The form is appended as given,
    // so the caller must have encoded its values already.
    const std::string token = fetch("GET", "/console/status", &browser).csrf();
    return fetch("POST", path, &browser, "csrf=" + token + "&" + form, {{"Origin", origin}});
  }

  // Stores a document through the public API; gives its id.
  std::string insertDocument(const std::string& db, const std::string& collection,
                             const platform::Json& doc) {
    platform::Json body;
    body["orvane"]["storage"]["jsonDoc"] = doc;
    const Answer stored = send({.method = "POST",
                                .path = "1.0/storage/insert/dbName/" + escapePathValue(db) +
                                        "/collectionName/" + escapePathValue(collection),
                                .body = platform::writeJson(body),
                                .signBody = true,
                                .signedValues = {{"dbName", db}, {"collectionName", collection}}});
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_EQ(stored.status, 200) << stored.body;
    const std::string marker = "\"$oid\":\"";
    const std::size_t at = stored.body.find(marker);
    if (at == std::string::npos) return {};
    // An ObjectId is written as 24 hex digits, so the id is cut by length right after the marker.
    return stored.body.substr(at + marker.size(), 24);
  }
  // The document as the public API answers it (the admin key reads every one).
  Answer readDocument(const std::string& db, const std::string& collection, const std::string& id) {
    // The signed values are the plain names, while the path carries them escaped.
    return send({.path = "1.0/storage/findDocById/dbName/" + escapePathValue(db) +
                         "/collectionName/" + escapePathValue(collection) + "/docId/" + id,
                 .signedValues = {{"dbName", db}, {"collectionName", collection}, {"docId", id}},
                 .extraHeaders = kAsAdmin});
  }
  // Without an id the query ends after the collection, as in "?db=a&collection=b". The id is
  // appended unescaped.
  static std::string documentPath(const std::string& page, const std::string& db,
                                  const std::string& collection, const std::string& id = {}) {
    return "/console/documents/" + page + "?db=" + escapePathValue(db) +
           "&collection=" + escapePathValue(collection) + (id.empty() ? "" : "&id=" + id);
  }

  std::string origin;
};

}  // namespace cloud_test
