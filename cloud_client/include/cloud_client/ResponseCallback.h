// What a cloud operation hands back: a result (one record, a list of records,
// or the decoded answer itself) to onSuccess, or an OrvaneException to
// onException. Either member of the callback object may be left empty; an
// outcome with no receiver is dropped.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud_client/OrvaneException.h"
#include "platform/core/json.h"

namespace cloud {

// What every result record carries besides its own fields.
class OrvaneRecord {
 public:
  virtual ~OrvaneRecord() = default;

  // The whole answer text the record was read from.
  const std::string& getStrResponse() const { return strResponse_; }
  void setStrResponse(std::string value) { strResponse_ = std::move(value); }
  // The envelope's success flag.
  const std::optional<bool>& getResponseSuccess() const { return responseSuccess_; }
  void setResponseSuccess(std::optional<bool> value) { responseSuccess_ = value; }
  // The envelope's totalRecords; only on records of count answers.
  const std::optional<double>& getTotalRecords() const { return totalRecords_; }
  void setTotalRecords(std::optional<double> value) { totalRecords_ = value; }

 private:
  std::string strResponse_;
  std::optional<bool> responseSuccess_;
  std::optional<double> totalRecords_;
};

using RecordPtr = std::shared_ptr<OrvaneRecord>;

class OrvaneResult {
 public:
  enum class Kind { Record, List, Answer };

  static OrvaneResult ofRecord(RecordPtr record);
  static OrvaneResult ofList(std::vector<RecordPtr> records);
  static OrvaneResult ofAnswer(platform::Json answer);

  Kind kind() const { return kind_; }
  bool isRecord() const { return kind_ == Kind::Record; }
  bool isList() const { return kind_ == Kind::List; }
  bool isAnswer() const { return kind_ == Kind::Answer; }

  // The one record as T; null when the result is not one record of that type.
  template <typename T>
  std::shared_ptr<T> record() const {
    return isRecord() ? std::dynamic_pointer_cast<T>(records_.front()) : nullptr;
  }
  // The records of a list as T (those of another type are skipped).
  template <typename T>
  std::vector<std::shared_ptr<T>> list() const {
    std::vector<std::shared_ptr<T>> out;
    if (!isList()) return out;
    for (const auto& r : records_) {
      if (auto t = std::dynamic_pointer_cast<T>(r)) out.push_back(std::move(t));
    }
    return out;
  }
  const std::vector<RecordPtr>& records() const { return records_; }
  // The decoded answer; null Json unless kind() is Answer.
  const platform::Json& answer() const { return answer_; }

 private:
  Kind kind_ = Kind::Answer;
  std::vector<RecordPtr> records_;
  platform::Json answer_;
};

struct ResponseCallback {
  std::function<void(const OrvaneResult&)> onSuccess{};
  std::function<void(const OrvaneException&)> onException{};

  void success(const OrvaneResult& result) const {
    if (onSuccess) onSuccess(result);
  }
  void exception(const OrvaneException& error) const {
    if (onException) onException(error);
  }
};

}  // namespace cloud
