// The Documents pages as HTML text: every database's collections with their
// counts; a collection's documents that a query selects, a page at a time;
// one document with the service's members, its access rules and its own
// members as JSON, which an admin may edit or delete (after a confirmation).
// Every name, key and value comes from outside and is escaped
// (console_pages.h), in text and in links alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_pages.h"
#include "document_store.h"
#include "platform/core/json.h"

namespace cloud_server {

inline constexpr std::int64_t kCollectionsShown = 500;
inline constexpr std::int64_t kDocumentsPerPage = 25;

// collections holds at most kCollectionsShown; more tells that others exist.
std::string collectionsPage(const PageFrame& frame,
                            const std::vector<documents::CollectionCount>& collections, bool more);

struct CollectionView {
  std::string dbName;
  std::string collection;
  std::int64_t documents = 0;                    // in the whole collection
  std::string query;                             // as typed; empty selects every document
  std::string message;                           // why the query was refused
  std::vector<documents::StoredDocument> found;  // this page's
  std::int64_t page = 0;                         // from 0
  bool more = false;                             // a next page exists
};
std::string collectionPage(const PageFrame& frame, const CollectionView& view);

// editText is the JSON in the edit box: the document's members, or what the
// operator typed when it was refused (with message saying why).
std::string documentPage(const PageFrame& frame, const std::string& dbName,
                         const std::string& collection, const documents::StoredDocument& document,
                         std::string_view editText, std::string_view message,
                         bool done = false);  // message says that a change was made
std::string deleteDocumentPage(const PageFrame& frame, const std::string& dbName,
                               const std::string& collection,
                               const documents::StoredDocument& document);

}  // namespace cloud_server
