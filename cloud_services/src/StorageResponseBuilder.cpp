#include "cloud_client/OrvaneResponseBuilder.h"
#include "cloud_services/StorageService.h"

namespace cloud::StorageResponseBuilder {

namespace {

using platform::Json;

// The member name of object, or null when object is none or lacks it.
Json* member(Json& object, std::string_view name) {
  if (!object.isObject()) return nullptr;
  auto& members = object.asObject();
  auto it = members.find(name);
  return it == members.end() ? nullptr : &it->second;
}

const Json* present(const Json& object, std::string_view name) {
  const Json* value = object.isObject() ? object.find(name) : nullptr;
  return value != nullptr && !value->isNull() ? value : nullptr;
}

// The "storage" object of a success answer, for taking apart.
Json* storageObject(Json& answer) {
  Json* orvane = member(answer, "orvane");
  Json* response = orvane ? member(*orvane, "response") : nullptr;
  return response ? member(*response, kResource) : nullptr;
}

}  // namespace

JSONDocument buildJsonDocument(Json object) {
  // The one reader of stored documents lives in the client core, where the
  // user answers read theirs too.
  return cloud::buildJsonDocument(std::move(object));
}

std::shared_ptr<Storage> buildObjectFromJSONTree(const Json& storage) {
  auto record = std::make_shared<Storage>();
  if (const Json* name = present(storage, "dbName"); name && name->isString()) {
    record->setDbName(name->asString());
  }
  if (const Json* name = present(storage, "collectionName"); name && name->isString()) {
    record->setCollectionName(name->asString());
  }
  if (const Json* count = present(storage, "recordCount"); count && count->isNumber()) {
    record->setRecordCount(count->asNumber());
  }
  return record;
}

std::shared_ptr<Storage> buildStorageObject(const Json& storage) {
  auto record = buildObjectFromJSONTree(storage);
  if (const Json* docs = storage.isObject() ? storage.find("jsonDoc") : nullptr) {
    record->setJsonDocList(buildJsonDocumentList(*docs));
  }
  return record;
}

std::shared_ptr<Storage> buildResponse(const std::string& answer, Json decoded) {
  std::shared_ptr<Storage> record;
  if (const Json* storage = storageObject(decoded)) {
    record = buildStorageObject(*storage);
  } else {
    record = std::make_shared<Storage>();
    record->setTotalRecords(OrvaneResponseBuilder::decoded::getTotalRecords(decoded));
  }
  record->setStrResponse(answer);
  record->setResponseSuccess(OrvaneResponseBuilder::decoded::isResponseSuccess(decoded));
  return record;
}

std::shared_ptr<Storage> buildResponse(std::string_view answer) {
  auto decoded = platform::parseJson(answer);
  return buildResponse(std::string(answer), decoded ? std::move(*decoded) : Json());
}

}  // namespace cloud::StorageResponseBuilder
