// The document store of the cloud service: JSON documents in named
// collections of named databases. Every operation checks its text arguments,
// hands one row to the request recipe and returns; the outcome reaches the
// callback as a Storage record or an OrvaneException.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cloud_client/CloudRequest.h"
#include "cloud_client/JSONDocument.h"
#include "cloud_client/ResponseCallback.h"
#include "cloud_client/ServiceSettings.h"
#include "cloud_client/Util.h"
#include "cloud_services/Storage.h"
#include "platform/core/json.h"

namespace cloud {

class RestConnector;

// One access rule or a list of them (a list travels as an array).
using AclArgument = std::variant<ACL, std::vector<ACL>>;
// A page size or offset; an absent one is refused, nothing sent.
using PageNumber = std::optional<double>;

class StorageService : public QuerySettings {
 public:
  explicit StorageService(OrvaneAPI& api);
  static void registerAnswerBuilders(RestConnector& connector);

  using ServiceSettings::getGeoTag;
  using ServiceSettings::setEvent;
  using ServiceSettings::setGeoTag;

  // Documents (json, newJsonDoc) are JSON values: an object, an array, or a
  // text that travels as one string value.
  void insertJSONDocument(const Text& dbName, const Text& collectionName,
                          const platform::Json& json, const ResponseCallback& callback);
  void findAllDocuments(const Text& dbName, const Text& collectionName,
                        const ResponseCallback& callback);
  void findAllDocumentsByPaging(const Text& dbName, const Text& collectionName,
                                const PageNumber& max, const PageNumber& offset,
                                const ResponseCallback& callback);
  void findAllCollections(const Text& dbName, const ResponseCallback& callback);
  void findAllDocumentsCount(const Text& dbName, const Text& collectionName,
                             const ResponseCallback& callback);
  void findDocumentById(const Text& dbName, const Text& collectionName, const Text& docId,
                        const ResponseCallback& callback);
  void findDocumentByKeyValue(const Text& dbName, const Text& collectionName, const Text& key,
                              const Text& value, const ResponseCallback& callback);
  // The query operations take what QueryBuilder makes (a condition, a compound
  // list, a geo condition); an absent (null) query is refused, nothing sent.
  void findDocumentsByLocation(const Text& dbName, const Text& collectionName,
                               const platform::Json& geoQuery, const ResponseCallback& callback);
  void findDocumentsByQuery(const Text& dbName, const Text& collectionName,
                            const platform::Json& query, const ResponseCallback& callback);
  void findDocumentsByQueryWithPaging(const Text& dbName, const Text& collectionName,
                                      const platform::Json& query, const PageNumber& max,
                                      const PageNumber& offset, const ResponseCallback& callback);
  // An absent order key or type is left out of the query string.
  void findDocsWithQueryPagingOrderBy(const Text& dbName, const Text& collectionName,
                                      const platform::Json& query, const PageNumber& max,
                                      const PageNumber& offset, const Text& orderByKey,
                                      const Text& orderByType, const ResponseCallback& callback);
  void updateDocumentByKeyValue(const Text& dbName, const Text& collectionName, const Text& key,
                                const Text& value, const platform::Json& newJsonDoc,
                                const ResponseCallback& callback);
  void updateDocumentByDocId(const Text& dbName, const Text& collectionName, const Text& docId,
                             const platform::Json& newJsonDoc, const ResponseCallback& callback);
  void deleteDocumentById(const Text& dbName, const Text& collectionName, const Text& docId,
                          const ResponseCallback& callback);
  void deleteAllDocuments(const Text& dbName, const Text& collectionName,
                          const ResponseCallback& callback);
  // value is a JSON value (a text or a number keeps its kind).
  void deleteDocumentsByKeyValue(const Text& dbName, const Text& collectionName, const Text& key,
                                 const platform::Json& value, const ResponseCallback& callback);
  void saveOrupdateDocumentByKeyValue(const Text& dbName, const Text& collectionName,
                                      const Text& key, const Text& value,
                                      const platform::Json& newJsonDoc,
                                      const ResponseCallback& callback);
  // A null query sends the body with jsonDoc alone.
  void updateDocumentByQuery(const Text& dbName, const Text& collectionName,
                             const platform::Json& query, const platform::Json& newJsonDoc,
                             const ResponseCallback& callback);
  void addOrUpdateKeys(const Text& dbName, const Text& collectionName, const Text& docId,
                       const platform::Json& json, const ResponseCallback& callback);
  void grantAccessOnDoc(const Text& dbName, const Text& collectionName, const Text& docId,
                        const AclArgument& aclList, const ResponseCallback& callback);
  void revokeAccessOnDoc(const Text& dbName, const Text& collectionName, const Text& docId,
                         const AclArgument& aclList, const ResponseCallback& callback);

  // The rows that some operations hand to the recipe, one of each kind of
  // request (for building a request without sending it).
  static CloudOperation insertJSONDocumentOperation(const Text& dbName, const Text& collectionName,
                                                    const platform::Json& json);
  static CloudOperation findDocumentByIdOperation(const Text& dbName, const Text& collectionName,
                                                  const Text& docId);
  static CloudOperation findDocumentByKeyValueOperation(const Text& dbName,
                                                        const Text& collectionName, const Text& key,
                                                        const Text& value);
  static CloudOperation findDocsWithQueryPagingOrderByOperation(
      const Text& dbName, const Text& collectionName, const platform::Json& query,
      const PageNumber& max, const PageNumber& offset, const Text& orderByKey,
      const Text& orderByType);
  static CloudOperation updateDocumentByQueryOperation(const Text& dbName,
                                                       const Text& collectionName,
                                                       const platform::Json& query,
                                                       const platform::Json& newJsonDoc);
  static CloudOperation deleteDocumentsByKeyValueOperation(const Text& dbName,
                                                           const Text& collectionName,
                                                           const Text& key,
                                                           const platform::Json& value);
  static CloudOperation grantAccessOnDocOperation(const Text& dbName, const Text& collectionName,
                                                  const Text& docId, const AclArgument& aclList);
};

namespace StorageResponseBuilder {

inline constexpr const char* kResource = "storage";

// One Storage record of a success answer.
std::shared_ptr<Storage> buildResponse(std::string_view answer);
// The same on an answer already decoded (which it takes apart).
std::shared_ptr<Storage> buildResponse(const std::string& answer, platform::Json decoded);
// The record of a storage object: its names, count and documents.
std::shared_ptr<Storage> buildStorageObject(const platform::Json& storage);
// The names and count only.
std::shared_ptr<Storage> buildObjectFromJSONTree(const platform::Json& storage);
// One stored document: the reader every service's answers use.
JSONDocument buildJsonDocument(platform::Json object);

}  // namespace StorageResponseBuilder

}  // namespace cloud
