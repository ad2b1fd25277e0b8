// The record of every answer of the document storage service.
#pragma once

#include <optional>
#include <string>

#include "cloud_client/JSONDocument.h"
#include "cloud_client/ResponseCallback.h"

namespace cloud {

// A field the answer does not give stays absent. The answer text, the
// envelope's success flag and (for an answer without a storage object) its
// totalRecords are the OrvaneRecord fields.
class Storage : public OrvaneRecord {
 public:
  const std::optional<std::string>& getDbName() const { return dbName_; }
  void setDbName(std::string value) { dbName_ = std::move(value); }
  const std::optional<std::string>& getCollectionName() const { return collectionName_; }
  void setCollectionName(std::string value) { collectionName_ = std::move(value); }
  const std::optional<double>& getRecordCount() const { return recordCount_; }
  void setRecordCount(double value) { recordCount_ = value; }
  // None, one document (a jsonDoc member holding one object or an empty
  // array), or a list (a non-empty array), in the answer's order.
  const JSONDocumentList& getJsonDocList() const { return jsonDocList_; }
  void setJsonDocList(JSONDocumentList value) { jsonDocList_ = std::move(value); }

 private:
  std::optional<std::string> dbName_;
  std::optional<std::string> collectionName_;
  std::optional<double> recordCount_;
  JSONDocumentList jsonDocList_;
};

}  // namespace cloud
