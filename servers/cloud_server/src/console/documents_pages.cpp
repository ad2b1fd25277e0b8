/*
 * Builds each Documents page by appending to one string, which consolePage then wraps in the
 * frame. The helpers turn the names of a database, collection and document into query strings,
 * hidden inputs and a breadcrumb, so links and forms identify a document in the same way. They
 * escape the names they embed, while preview returns raw text that its caller must escape.
 * Everything shown arrives as arguments, and the role in the frame decides whether the edit and
 * delete controls appear.
 */
#include "console/documents_pages.h"

#include "platform/core/number_text.h"
#include "platform/core/percent.h"

namespace cloud_server {
namespace {

using documents::StoredDocument;
using platform::Json;

// Counted in bytes of the JSON text before HTML escaping; the ellipsis comes on top.
constexpr std::size_t kPreviewBytes = 160;

// A query string value, safe inside a quoted attribute.
std::string urlValue(std::string_view text) {
  // Percent-encoding must come first: in the other order the & and ; of an HTML entity would
  // themselves be encoded and become part of the value.
  return htmlEscape(platform::percentEncode(text));
}

// The separator is written as an entity because the result goes into an href, where the browser
// turns it back into a plain & before the parameters are split. Callers append the result as it
// is; escaping it again would break the links.
std::string collectionQuery(const std::string& dbName, const std::string& collection) {
  return "db=" + urlValue(dbName) + "&amp;collection=" + urlValue(collection);
}

std::string documentQuery(const std::string& dbName, const std::string& collection,
                          const StoredDocument& document) {
  return collectionQuery(dbName, collection) + "&amp;id=" + urlValue(document.oid);
}

// The first bytes of a compact JSON text, cut at a character's start.
std::string preview(const Json& body) {
  std::string text = platform::writeJson(body);
  // A body without members is written as an empty array, but a document's members form an object,
  // so the list shows an empty object.
  if (text == "[]") return "{}";
  if (text.size() <= kPreviewBytes) return text;
  // Steps back while the byte at the cut is a UTF-8 continuation byte (10xxxxxx). If a two-byte
  // character fills bytes 159 and 160, text[160] is such a byte, so cut becomes 159 and the whole
  // character is left out. Reading text[cut] stays in range because the text is longer than
  // kPreviewBytes here.
  std::size_t cut = kPreviewBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "…";
}

std::string hiddenNames(const std::string& dbName, const std::string& collection,
                        const StoredDocument& document) {
  // Plain HTML escaping is enough here, unlike in urlValue: the browser encodes the fields itself
  // when it submits the form.
  return "<input type=\"hidden\" name=\"db\" value=\"" + htmlEscape(dbName) +
         "\"><input type=\"hidden\" name=\"collection\" value=\"" + htmlEscape(collection) +
         "\"><input type=\"hidden\" name=\"id\" value=\"" + htmlEscape(document.oid) + "\">";
}

std::string breadcrumb(const std::string& dbName, const std::string& collection) {
  return "<p class=\"path\"><a href=\"/console/documents\">Documents</a> / " + htmlEscape(dbName) +
         " / <a href=\"/console/documents/collection?" + collectionQuery(dbName, collection) +
         "\">" + htmlEscape(collection) + "</a></p>\n";
}

std::string serviceMembers(const std::string& dbName, const std::string& collection,
                           const StoredDocument& document) {
  std::string rows = "<table class=\"list document\">\n";
  // Only value is escaped; name and id go in as they stand, so pass literals for them. An empty id
  // leaves the attribute out.
  auto row = [&rows](std::string_view name, std::string_view value, std::string_view id = {}) {
    rows += "<tr><th>" + std::string(name) + "</th><td" +
            (id.empty() ? std::string() : " id=\"" + std::string(id) + "\"") + ">" +
            htmlEscape(value) + "</td></tr>\n";
  };
  row("Database", dbName);
  row("Collection", collection);
  row("Id", document.oid, "document-id");
  row("Owner", document.owner.value_or("none"));
  row("Created", document.createdAt);
  row("Updated", document.updatedAt);
  // Location and event get a row only when set, whereas a missing owner still gets one that says
  // none.
  if (document.location) {
    row("Location", platform::numberText(document.location->lat) + ", " +
                        platform::numberText(document.location->lng));
  }
  if (document.event) row("Event", *document.event);
  rows += "</table>\n";
  return rows;
}

std::string accessRules(const StoredDocument& document) {
  std::string text = "<h2>Access rules</h2>\n";
  // The restricted flag decides, not the number of rules: a restricted document with an empty rule
  // list stays closed to other users, which is why that case has a text of its own below.
  if (!document.restricted) {
    return text + "<p id=\"access\">No rules: every user may read and change this document.</p>\n";
  }
  text +=
      "<p id=\"access\">Open only to its owner, to requests with the admin key, and to the "
      "users its rules name.</p>\n";
  if (document.rules.empty()) return text + "<p>It has no rules left.</p>\n";
  text += "<table class=\"list rules\">\n<tr><th>User</th><th>May</th></tr>\n";
  for (const documents::AccessRule& rule : document.rules) {
    // A permission other than kWrite is listed as read.
    text += "<tr><td>" + htmlEscape(rule.user) + "</td><td>" +
            (rule.permission == documents::kWrite ? "write" : "read") + "</td></tr>\n";
  }
  return text + "</table>\n";
}

}  // namespace

std::string collectionsPage(const PageFrame& frame,
                            const std::vector<documents::CollectionCount>& collections, bool more) {
  std::string body = "<h1>Documents</h1>\n";
  if (collections.empty()) {
    body += messageParagraph("No database has a collection yet.");
    return consolePage(frame, body);
  }
  body +=
      "<table class=\"list collections\">\n<tr><th>Database</th><th>Collection</th>"
      "<th>Documents</th></tr>\n";
  for (const auto& c : collections) {
    body += "<tr><td>" + htmlEscape(c.dbName) +
            "</td><td><a href=\"/console/documents/collection?" +
            collectionQuery(c.dbName, c.name) + "\">" + htmlEscape(c.name) + "</a></td><td>" +
            std::to_string(c.documents) + "</td></tr>\n";
  }
  body += "</table>\n";
  // The count is that of the rows listed, so the sentence stays true if kCollectionsShown changes.
  if (more) {
    body += "<p>The first " + std::to_string(collections.size()) + " collections are listed.</p>\n";
  }
  return consolePage(frame, body);
}

std::string collectionPage(const PageFrame& frame, const CollectionView& view) {
  std::string body = "<h1>Collection " + htmlEscape(view.collection) + "</h1>\n";
  body += breadcrumb(view.dbName, view.collection);
  body += "<p>" + std::to_string(view.documents) +
          (view.documents == 1 ? " document" : " documents") + " in all.</p>\n";
  body += "<form class=\"query\" method=\"get\" action=\"/console/documents/collection\">";
  body += "<input type=\"hidden\" name=\"db\" value=\"" + htmlEscape(view.dbName) + "\">";
  body +=
      "<input type=\"hidden\" name=\"collection\" value=\"" + htmlEscape(view.collection) + "\">";
  // The typed query is put back into the box, even after a refusal, so that the operator can
  // correct it. Escaping keeps a closing textarea tag in the query from ending the box early.
  body +=
      "<label for=\"query\">Query, as the client sends it: a condition such as "
      "<code>{\"key\":\"colour\",\"operator\":\"$eq\",\"value\":\"red\"}</code>, a list of them, "
      "or compounds; empty selects every document</label>\n"
      "<textarea name=\"q\" id=\"query\" rows=\"3\" spellcheck=\"false\">" +
      htmlEscape(view.query) +
      "</textarea>\n<button type=\"submit\" id=\"run-query\">Run</button></form>\n";
  body += messageParagraph(view.message);
  // With a refused query, found says nothing about the collection, so both the table and the notes
  // about an empty result are skipped.
  if (view.message.empty()) {
    if (view.found.empty()) {
      body += messageParagraph(view.query.empty() ? "The collection is empty."
                                                  : "The query selects no document.");
    } else {
      body +=
          "<table class=\"list documents\">\n<tr><th>Id</th><th>Owner</th><th>Updated</th>"
          "<th>Members</th></tr>\n";
      for (const StoredDocument& doc : view.found) {
        body += "<tr><td><a class=\"document-link\" href=\"/console/documents/view?" +
                documentQuery(view.dbName, view.collection, doc) + "\">" + htmlEscape(doc.oid) +
                "</a></td><td>" + htmlEscape(doc.owner.value_or("")) + "</td><td>" +
                htmlEscape(doc.updatedAt) + "</td><td><code>" + htmlEscape(preview(doc.body)) +
                "</code></td></tr>\n";
      }
      body += "</table>\n";
    }
  }
  // The address ends at the page parameter, ready for a page number. It carries the query along,
  // since without it the next page would list the unfiltered collection.
  body +=
      pageLinks("/console/documents/collection?" + collectionQuery(view.dbName, view.collection) +
                    "&amp;q=" + urlValue(view.query) + "&amp;page=",
                view.page, view.more);
  return consolePage(frame, body);
}

std::string documentPage(const PageFrame& frame, const std::string& dbName,
                         const std::string& collection, const StoredDocument& document,
                         std::string_view editText, std::string_view message, bool done) {
  std::string body = "<h1>Document " + htmlEscape(document.oid) + "</h1>\n";
  body += breadcrumb(dbName, collection);
  body += messageParagraph(message, done);
  body += serviceMembers(dbName, collection, document);
  body += accessRules(document);
  // Shows the stored body, while the edit box below shows editText; after a refused edit the two
  // differ.
  body += "<h2>Members</h2>\n<pre id=\"document-json\"><code>" +
          htmlEscape(platform::writeIndentedJson(document.body)) + "</code></pre>\n";
  // A viewer gets neither the form nor the delete link. The hidden field must be called csrf, the
  // name under which changeOf looks for the token.
  if (frame.role == OperatorRole::Admin) {
    body +=
        "<h2>Edit</h2>\n<form class=\"edit\" method=\"post\" action=\"/console/documents/edit\">";
    body += hiddenInput("csrf", frame.csrfToken) + hiddenNames(dbName, collection, document);
    body +=
        "<label for=\"document-edit\">The members as a JSON object (the service's own, such as "
        "_id, are kept)</label>\n<textarea name=\"json\" id=\"document-edit\" rows=\"14\" "
        "spellcheck=\"false\">" +
        htmlEscape(editText) + "</textarea>\n";
    body += "<button type=\"submit\" id=\"save\">Save</button></form>\n";
    // A plain link, so following it is a GET that leads to the confirmation page; the deletion
    // itself is a POST from there.
    body += "<p><a id=\"delete-link\" href=\"/console/documents/delete?" +
            documentQuery(dbName, collection, document) + "\">Delete this document…</a></p>\n";
  }
  return consolePage(frame, body);
}

std::string deleteDocumentPage(const PageFrame& frame, const std::string& dbName,
                               const std::string& collection, const StoredDocument& document) {
  std::string body = "<h1>Delete document " + htmlEscape(document.oid) + "?</h1>\n";
  body += breadcrumb(dbName, collection);
  body += "<pre id=\"document-json\"><code>" +
          htmlEscape(platform::writeIndentedJson(document.body)) + "</code></pre>\n";
  // The role is tested again because this page has an address of its own and can be opened without
  // the link that documentPage hides from viewers.
  if (frame.role != OperatorRole::Admin) {
    body += messageParagraph("Only an admin may delete a document.");
    return consolePage(frame, body);
  }
  body += "<form method=\"post\" action=\"/console/documents/delete\">";
  body += hiddenInput("csrf", frame.csrfToken) + hiddenNames(dbName, collection, document);
  body +=
      "<button type=\"submit\" id=\"delete\">Delete it</button> <a href=\"/console/documents/"
      "view?" +
      documentQuery(dbName, collection, document) + "\">Keep it</a></form>\n";
  return consolePage(frame, body);
}

}  // namespace cloud_server
