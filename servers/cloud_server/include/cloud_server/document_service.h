// The documents of the local cloud service: JSON documents in collections of
// databases, found by id, key, query and location, updated, deleted, and
// guarded by their access rules.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cloud_server/data_service.h"

namespace cloud_server {

class DocumentService : public DataService {
 public:
  // Opens (or creates, with its tables) the documents in context's file.
  static platform::Result<std::unique_ptr<DocumentService>> open(const DataServiceContext& context);

  // The documents of a collection that a query text (as the client sends it
  // in jsonQuery) selects and that the requester of call may read.
  virtual platform::Result<std::vector<platform::Json>> findByQuery(
      const std::string& dbName, const std::string& collectionName, const std::string& jsonQuery,
      const DataCall& call) = 0;

  // The operator's bulk load: documents (JSON objects) stored in one
  // transaction without an owner or access rules, as an insert would store
  // them. Gives how many were stored.
  virtual platform::Result<std::size_t> importDocuments(
      const std::string& dbName, const std::string& collectionName,
      const std::vector<platform::Json>& documents) = 0;

  // The most documents one answer lists, and one request changes by a key or
  // a query (beyond it the request is refused and nothing changes).
  static constexpr std::int64_t kMaxPage = 1000;
};

}  // namespace cloud_server
