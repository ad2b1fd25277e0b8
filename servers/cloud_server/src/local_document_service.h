// The document service over the SQLite document store (document_store.h): the
// routes of the storage operations, each checking its request, reading or
// changing documents through the store in one transaction, and answering only
// what the requester may read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cloud_server/document_service.h"
#include "cloud_server/faults.h"
#include "document_requests.h"
#include "document_store.h"

namespace cloud_server {

// Used only by reference in this header, so a declaration is enough; code that opens or commits
// one needs the full type.
class Transaction;

// The handlers are private and reached through the table routes() returns, which binds them to
// this object. Keep it alive, and do not move it, while those routes are in use.
class LocalDocumentService : public DocumentService {
 public:
  // Takes over the store, which must not be null: the methods use it without a test.
  explicit LocalDocumentService(std::unique_ptr<documents::DocumentStore> store)
      : store_(std::move(store)) {}

  std::vector<DataRoute> routes() override;
  // Reads as the requester of call, up to one page of documents, and writes nothing.
  platform::Result<std::vector<platform::Json>> findByQuery(const std::string& dbName,
                                                            const std::string& collectionName,
                                                            const std::string& jsonQuery,
                                                            const DataCall& call) override;
  // Takes no call, hence no requester: the stored documents have no owner.
  platform::Result<std::size_t> importDocuments(const std::string& dbName,
                                                const std::string& collectionName,
                                                const std::vector<platform::Json>& docs) override;

 private:
  using AccessRule = documents::AccessRule;
  using CallerDocument = documents::CallerDocument;
  using CompiledQuery = documents::CompiledQuery;
  using Json = platform::Json;
  using Listing = documents::Listing;
  using StoredDocument = documents::StoredDocument;

  // The request's names and collection.
  std::optional<Fault> checkNames(const DataCall& call, bool collection = true);
  std::optional<std::int64_t> existing(const DataCall& call);

  // Storing and reading.
  HttpResponse insert(DataCall& call);
  HttpResponse count(DataCall& call);
  HttpResponse collections(DataCall& call);
  // The shared end of the find routes. The caller checks the names and sets the query; this fills
  // in paging and order in listing.
  HttpResponse listed(DataCall& call, Listing& listing);
  HttpResponse findAll(DataCall& call);
  HttpResponse findByKV(DataCall& call);
  HttpResponse findQuery(DataCall& call);
  Checked<StoredDocument> named(const DataCall& call, char permission);
  // Call it after the commit, with the documents in their new state.
  HttpResponse changedAnswer(const DataCall& call, const std::vector<StoredDocument>& docs);
  HttpResponse findById(DataCall& call);

  // Changing.
  HttpResponse rewrite(DataCall& call, std::int64_t collection, std::vector<StoredDocument>& docs,
                       const CallerDocument& change, bool merge, Transaction& transaction);
  // Selects only and changes nothing; call it inside the transaction that will do the writing.
  Checked<std::vector<StoredDocument>> writable(const DataCall& call, std::int64_t collection,
                                                CompiledQuery query);
  HttpResponse updateSelected(DataCall& call, const Json& fields, Checked<CompiledQuery> query,
                              bool insertWhenNone);
  // Reached only from updateSelected, which has validated fields and the key and value. Like
  // rewrite, it commits the transaction it is given.
  HttpResponse saveNew(DataCall& call, std::int64_t collection, const Json& fields,
                       Transaction& transaction);
  HttpResponse updateByKV(DataCall& call);
  HttpResponse saveOrUpdate(DataCall& call);
  HttpResponse updateByQuery(DataCall& call);
  HttpResponse updateOne(DataCall& call, bool merge);
  HttpResponse updateById(DataCall& call);
  HttpResponse addOrUpdateKeys(DataCall& call);

  // Deleting.
  HttpResponse deleteById(DataCall& call);
  // Opens and commits its own transaction, so it must not be called within another.
  HttpResponse removeSelected(DataCall& call, Checked<CompiledQuery> query);
  HttpResponse deleteAll(DataCall& call);
  HttpResponse deleteByKV(DataCall& call);

  // Access rules.
  Checked<std::vector<AccessRule>> bodyRules(const DataCall& call);
  HttpResponse changeRules(DataCall& call, bool grant);
  HttpResponse grant(DataCall& call);
  HttpResponse revoke(DataCall& call);

  // Owned alone, which also makes the service impossible to copy.
  std::unique_ptr<documents::DocumentStore> store_;
};

}  // namespace cloud_server
