// The Documents pages of the operator console: every collection with its
// count, a collection's documents that a query (the client's conditions,
// through the service's own compiler) selects, one document and its access
// rules. An admin edits a document's members as JSON or deletes it; the
// change and its audit line (before and after) are one transaction.
#include "cloud_server/data_service.h"
#include "console/console_answers.h"
#include "console/documents_pages.h"
#include "console/operator_console.h"
#include "document_requests.h"
#include "platform/core/percent.h"
#include "store_database.h"

namespace cloud_server {
namespace {

using documents::StoredDocument;

// The console reads and changes every document, whatever its rules say.
const documents::Requester kOperator{.user = std::nullopt, .admin = true};

// Gives a path such as "db/collection/oid", so one audit field is enough to find the document
// again.
std::string auditTarget(const std::string& dbName, const std::string& collection,
                        const StoredDocument& document) {
  return dbName + "/" + collection + "/" + document.oid;
}

// Serves for the state before a change and, in an edit, for the state after it, so the two texts
// in an audit line can be compared directly.
std::string auditStateOf(const StoredDocument& document) {
  return platform::writeJson(documents::answerOf(document, std::nullopt));
}

HttpResponse notFound(const PageFrame& frame, std::string_view what) {
  return html(404, consolePage(frame, "<h1>Documents</h1>\n" + messageParagraph(what)));
}

// The document that the fields db, collection and id name, when it exists.
std::optional<StoredDocument> namedDocument(documents::DocumentStore& store,
                                            const std::map<std::string, std::string>& fields) {
  // An oid is looked up within a collection, so the collection's id comes first. A missing field
  // reads as empty text and is looked up like any other name.
  auto collection = store.collectionId(field(fields, "db"), field(fields, "collection"));
  if (!collection) return std::nullopt;
  return store.byOid(*collection, field(fields, "id"));
}

// Changes one document and writes its audit line in one transaction, so
// that neither is kept without the other. change(document) makes the change
// and gives the audit's text of the document after it. line has the when,
// who and what; the rest is filled in here.
template <typename Change>
platform::Result<void> changeAudited(documents::DocumentStore& store, std::int64_t collection,
                                     const std::string& oid, const std::string& dbName,
                                     const std::string& name, AuditEntry line, Change change) {
  // The body assigns the fields of line and never appends to them, so running it again would still
  // give a correct line.
  return sql::runTransaction(
      store.db(), kChangeIsolation, [&](sql::Transaction& transaction) -> platform::Result<void> {
        if (!transaction.ok()) return platform::Error{"the documents are busy"};
        // The document is read inside the transaction even if the caller has already looked it up,
        // since it may have changed or gone in the meantime. The audit then shows the state that
        // this change replaces.
        auto before = store.byOid(collection, oid);
        if (!before) return platform::Error{platform::ErrorKind::NotFound, "no such document"};
        // before is a copy held here, so the audit text made from it below still shows the old
        // state after the change has been written.
        platform::Result<std::string> after = change(*before);
        if (!after) return after.error();
        line.target = auditTarget(dbName, name, *before);
        line.before = auditStateOf(*before);
        line.after = std::move(after.value());
        // The audit line goes through the store's own database handle, which is what places it in
        // the same transaction as the change. A failure returns before the commit.
        if (auto audited = insertAudit(store.db(), line); !audited) {
          return audited.error();
        }
        // Success is reported only after the commit; the callers redirect on success and otherwise
        // answer through refusal().
        if (!transaction.commit()) return platform::Error{"the change could not be committed"};
        return {};
      });
}

// The answer to a change that changeAudited refused.
HttpResponse refusal(const PageFrame& frame, const platform::Error& error) {
  // changeAudited() gives NotFound when the document is gone, for example deleted by someone else
  // while the form was open. That is a 404 page; errors of another kind become a plain 500.
  if (error.kind == platform::ErrorKind::NotFound) {
    return notFound(frame, "There is no such document.");
  }
  return plainText(500, "nothing was changed: " + error.message + "\n");
}

}  // namespace

// Splits by method first, as the delete path has two meanings: a POST deletes, another method
// shows the confirmation page. The POST handlers get their session from adminChangeOf(), while the
// pages share the one check below.
HttpResponse OperatorConsole::documentsRoute(const HttpRequest& request) {
  const std::string_view path = request.path();
  if (request.method == "POST") {
    if (path == "/console/documents/edit") return editDocument(request);
    if (path == "/console/documents/delete") return deleteDocument(request);
    return plainText(405, "GET\n");
  }
  auto session = pageSessionOf(request);
  // pageSessionOf() gives either a session or a finished answer, which is passed on as it is.
  // operatorSession refers into session, so session has to outlive the calls below.
  if (auto* refused = std::get_if<HttpResponse>(&session)) return std::move(*refused);
  const auto& operatorSession = std::get<ConsoleSession>(session);
  if (path == "/console/documents") {
    // One collection more than is shown is requested. If the limit were 100, a result of 101 would
    // mean there are more, and the last would be dropped.
    auto collections = documents_->collectionCounts(kCollectionsShown + 1);
    const bool more = static_cast<std::int64_t>(collections.size()) > kCollectionsShown;
    if (more) collections.pop_back();
    return html(200, collectionsPage(frameOf("Documents", operatorSession), collections, more));
  }
  if (path == "/console/documents/collection") return showCollection(request, operatorSession);
  if (path == "/console/documents/view") return showDocument(request, operatorSession);
  if (path == "/console/documents/delete") return confirmDelete(request, operatorSession);
  return plainText(404, "not found\n");
}

// Once the collection is found, view is filled step by step and goes to the same page in every
// outcome. A refused query or a failed read therefore still shows the operator's query text beside
// the message.
HttpResponse OperatorConsole::showCollection(const HttpRequest& request,
                                             const ConsoleSession& session) {
  const auto query = queryOf(request);
  CollectionView view;
  view.dbName = field(query, "db");
  view.collection = field(query, "collection");
  view.query = field(query, "q");
  view.page = pageOf(query);
  const PageFrame frame = frameOf("Documents", session);
  auto collection = documents_->collectionId(view.dbName, view.collection);
  if (!collection) return notFound(frame, "There is no such collection.");
  // This counts the whole collection, not the matches of the query. A failed count shows as 0 and
  // does not stop the page.
  auto total = documents_->count(*collection, kOperator);
  view.documents = total ? total.value() : 0;

  documents::Listing listing;
  listing.max = kDocumentsPerPage + 1;  // one more tells whether there is a next page
  // Pages count from 0: if a page held 50 documents, page 2 would start at offset 100. pageOf()
  // keeps the page between 0 and 10000, which bounds the product.
  listing.offset = view.page * kDocumentsPerPage;
  int status = 200;
  // A query of nothing but white space counts as no query, so the listing runs without conditions
  // and the compiler is not asked.
  if (view.query.find_first_not_of(" \t\r\n") != std::string::npos) {
    auto compiled = documents::compileQueryText(view.query);
    if (!compiled) {
      view.message = "The query was refused (" +
                     std::string(platform::toText(compiled.error().kind)) +
                     "): " + compiled.error().message + ".";
      // Going on from here would leave listing.query unset, and the page would list documents as
      // though they matched the refused query.
      return html(400, collectionPage(frame, view));
    }
    listing.query = std::move(compiled.value());
  }
  auto found = documents_->list(*collection, listing, kOperator, documents::kRead);
  if (!found) {
    view.message = "The documents could not be read.";
    status = 500;
  } else {
    view.found = std::move(found.value());
    if (static_cast<std::int64_t>(view.found.size()) > kDocumentsPerPage) {
      view.more = true;
      view.found.pop_back();
    }
  }
  return html(status, collectionPage(frame, view));
}

HttpResponse OperatorConsole::showDocument(const HttpRequest& request,
                                           const ConsoleSession& session) {
  const auto query = queryOf(request);
  const std::string dbName = field(query, "db"), name = field(query, "collection");
  const PageFrame frame = frameOf("Document", session);
  auto document = namedDocument(*documents_, query);
  if (!document) return notFound(frame, "There is no such document.");
  // The redirect at the end of editDocument() adds done=edit, which is how the message reaches the
  // page loaded after a save.
  const bool saved = field(query, "done") == "edit";
  return html(
      200, documentPage(frame, dbName, name, *document, platform::writeIndentedJson(document->body),
                        saved ? "The document is saved." : "", saved));
}

// Changes nothing itself; the removal is done by deleteDocument() on a POST.
HttpResponse OperatorConsole::confirmDelete(const HttpRequest& request,
                                            const ConsoleSession& session) {
  const auto query = queryOf(request);
  const std::string dbName = field(query, "db"), name = field(query, "collection");
  const PageFrame frame = frameOf("Delete a document", session);
  auto document = namedDocument(*documents_, query);
  if (!document) return notFound(frame, "There is no such document.");
  return html(200, deleteDocumentPage(frame, dbName, name, *document));
}

HttpResponse OperatorConsole::editDocument(const HttpRequest& request) {
  auto change = adminChangeOf(request);
  if (auto* refused = std::get_if<HttpResponse>(&change)) return std::move(*refused);
  // The names bind to the parts of the Change held in change, without a copy.
  auto& [id, session, form] = std::get<Change>(change);
  const std::string dbName = field(form, "db"), name = field(form, "collection");
  const std::string oid = field(form, "id"), text = field(form, "json");
  // This first read serves the 404 and the page that refuse() shows. The document that gets
  // changed is read again in changeAudited(). A value in current also implies one in collection,
  // so collection may be dereferenced below.
  auto collection = documents_->collectionId(dbName, name);
  auto current = collection ? documents_->byOid(*collection, oid) : std::nullopt;
  const PageFrame frame = frameOf("Document", session);
  if (!current) return notFound(frame, "There is no such document.");

  // The members as a client's update would give them: a JSON object, the
  // service's own members dropped, a "loc" pair taken as the location.
  auto refuse = [&](const std::string& why) {
    return html(400, documentPage(frame, dbName, name, *current, text,
                                  "The document was not changed: " + why + "."));
  };
  auto parsed = platform::parseJson(text);
  if (!parsed) return refuse("the text is not JSON (" + parsed.error().message + ")");
  if (!parsed->isObject()) return refuse("the members are one JSON object, in braces");
  auto edited = documents::callerDocuments(parsed.value(), false);
  if (const Fault* fault = faultOf(edited)) return refuse(fault->message);
  // The fault has been ruled out above, so edited holds the documents. members refers into edited,
  // which has to live until changeAudited() has called the lambda below.
  const documents::CallerDocument& members = std::get<0>(edited).front();
  // One timestamp serves both the audit line and the stored document, so the two agree.
  const std::string now = timestampOf(clock_);
  auto saved = changeAudited(*documents_, *collection, oid, dbName, name,
                             {now, session.operatorName, "edit document", "", "", ""},
                             [&](const StoredDocument& before) -> platform::Result<std::string> {
                               // Starting from the stored document keeps what the form does not
                               // carry. The body is replaced whole, so a member left out of the
                               // JSON is removed, but leaving out "loc" keeps the old location.
                               StoredDocument after = before;
                               after.body = members.body;
                               if (members.loc) after.location = members.loc;
                               if (!documents_->replace(*collection, after, now)) {
                                 return platform::Error{"the document could not be written"};
                               }
                               return auditStateOf(after);
                             });
  if (!saved) return refusal(frame, saved.error());
  // The names are percent-encoded because an "&" or "=" in one would otherwise split the query.
  // After the redirect, a reload repeats the GET and not the edit.
  return redirect("/console/documents/view?db=" + platform::percentEncode(dbName) +
                  "&collection=" + platform::percentEncode(name) +
                  "&id=" + platform::percentEncode(oid) + "&done=edit");
}

// Only the collection is looked up here. A missing document is found by changeAudited(), and
// refusal() turns that into the 404, so deleting the same document twice ends there the second
// time.
HttpResponse OperatorConsole::deleteDocument(const HttpRequest& request) {
  auto change = adminChangeOf(request);
  if (auto* refused = std::get_if<HttpResponse>(&change)) return std::move(*refused);
  auto& [id, session, form] = std::get<Change>(change);
  const std::string dbName = field(form, "db"), name = field(form, "collection");
  const std::string oid = field(form, "id");
  const PageFrame frame = frameOf("Documents", session);
  auto collection = documents_->collectionId(dbName, name);
  if (!collection) return notFound(frame, "There is no such document.");
  const std::string now = timestampOf(clock_);
  auto removed = changeAudited(*documents_, *collection, oid, dbName, name,
                               {now, session.operatorName, "delete document", "", "", ""},
                               [&](const StoredDocument& before) -> platform::Result<std::string> {
                                 // Removes by the row id of the document just read in this
                                 // transaction, the same one whose state goes into the audit line.
                                 if (!documents_->remove(before.rowId)) {
                                   return platform::Error{"the document could not be removed"};
                                 }
                                 // JSON null stands for the state after, so a deletion's audit
                                 // line still has JSON text on both sides.
                                 return std::string("null");
                               });
  if (!removed) return refusal(frame, removed.error());
  // Leads to the collection, as the document's own page would now answer 404.
  return redirect("/console/documents/collection?db=" + platform::percentEncode(dbName) +
                  "&collection=" + platform::percentEncode(name));
}

}  // namespace cloud_server
