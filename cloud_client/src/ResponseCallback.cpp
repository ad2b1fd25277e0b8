/*
 * Builds the three forms of a successful result: one record, a list of records, or the bare JSON
 * answer. A single record is stored as a list of one, so kind_ tells the forms apart.
 */
#include "cloud_client/ResponseCallback.h"

namespace cloud {

OrvaneResult OrvaneResult::ofRecord(RecordPtr record) {
  OrvaneResult result;
  result.kind_ = Kind::Record;
  result.records_.push_back(std::move(record));
  return result;
}

OrvaneResult OrvaneResult::ofList(std::vector<RecordPtr> records) {
  OrvaneResult result;
  result.kind_ = Kind::List;
  result.records_ = std::move(records);
  return result;
}

OrvaneResult OrvaneResult::ofAnswer(platform::Json answer) {
  OrvaneResult result;
  result.kind_ = Kind::Answer;
  result.answer_ = std::move(answer);
  return result;
}

}  // namespace cloud
