/*
 * Builds a Storage record from the answer to a storage request, decoding the text first when
 * needed and copying over the members that are present.
 */
#include "cloud_client/AnswerReading.h"
#include "cloud_services/StorageService.h"

namespace cloud::StorageResponseBuilder {

using platform::Json;
using namespace answer;

JSONDocument buildJsonDocument(Json object) {
  // The one reader of stored documents lives in the client core, where the
  // user answers read theirs too.
  return cloud::buildJsonDocument(std::move(object));
}

std::shared_ptr<Storage> buildObjectFromJSONTree(const Json& storage) {
  auto record = std::make_shared<Storage>();
  // Each setter runs only when its member is there with the expected type, so otherwise the field
  // keeps its initial value.
  if (auto name = storage.getString("dbName")) record->setDbName(std::move(*name));
  if (auto name = storage.getString("collectionName")) record->setCollectionName(std::move(*name));
  if (auto count = storage.getNumber("recordCount")) record->setRecordCount(*count);
  return record;
}

std::shared_ptr<Storage> buildStorageObject(const Json& storage) {
  auto record = buildObjectFromJSONTree(storage);
  // Without "jsonDoc", as in an answer that carries only a count, the document list is left
  // untouched.
  if (const Json* docs = storage.find("jsonDoc"))
    record->setJsonDocList(buildJsonDocumentList(*docs));
  return record;
}

std::shared_ptr<Storage> buildResponse(const std::string& answer, Json decoded) {
  return recordOf<Storage>(answer, decoded, kResource, buildStorageObject);
}

std::shared_ptr<Storage> buildResponse(std::string_view answer) {
  return buildResponse(std::string(answer), decode(answer));
}

}  // namespace cloud::StorageResponseBuilder
