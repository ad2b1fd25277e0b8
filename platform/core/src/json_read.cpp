// The JSON reader: nlohmann-json's strict parser drives a SAX handler that
// builds our own value directly, with an explicit stack (no recursion) and a
// nesting limit, so hostile input can neither overflow the stack nor crash us.
#include <nlohmann/json.hpp>

#include "platform/core/json.h"

namespace platform {
namespace {

class Builder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return add(Json()); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override {
    return add(Json(static_cast<double>(value)));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return add(Json(static_cast<double>(value)));
  }
  bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
  bool string(string_t& value) override { return add(Json(std::move(value))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& key) override {
    pendingKey_ = std::move(key);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    if (error_.empty()) {
      error_ = ex.what();
      // nlohmann's messages start with "[json.exception.parse_error.101] "; drop the tag.
      if (const auto tagEnd = error_.find("] "); tagEnd != std::string::npos) {
        error_.erase(0, tagEnd + 2);
      }
      offset_ = position;
    }
    return false;
  }

  Result<Json> take() {
    if (!error_.empty()) return Error{errorKind_, "invalid JSON: " + error_};
    if (!done_) return Error{ErrorKind::Invalid, "invalid JSON: no value"};
    return std::move(root_);
  }
  void setOffset(std::size_t offset) { offset_ = offset; }

 private:
  bool add(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      done_ = true;
      return true;
    }
    Json& parent = *stack_.back();
    if (parent.isArray()) {
      parent.asArray().push_back(std::move(value));
    } else {
      // A repeated key keeps its last value, as most readers do.
      parent.asObject().insert_or_assign(std::move(pendingKey_), std::move(value));
    }
    return true;
  }

  Json* child(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      done_ = true;
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.isArray()) {
      auto& array = parent.asArray();
      array.push_back(std::move(value));
      return &array.back();
    }
    auto [it, inserted] =
        parent.asObject().insert_or_assign(std::move(pendingKey_), std::move(value));
    (void)inserted;
    return &it->second;
  }

  bool open(Json container) {
    if (stack_.size() >= kMaxJsonDepth) {
      return fail("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels",
                  ErrorKind::TooLarge);
    }
    stack_.push_back(child(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  bool fail(std::string reason, ErrorKind kind = ErrorKind::Invalid) {
    if (error_.empty()) {
      error_ = std::move(reason);
      errorKind_ = kind;
    }
    return false;
  }

  Json root_;
  std::vector<Json*> stack_;  // pointers stay valid: a container is only appended to
                              // after its last child container has been closed
  std::string pendingKey_;
  std::string error_;
  ErrorKind errorKind_ = ErrorKind::Invalid;  // of error_
  std::size_t offset_ = 0;
  bool done_ = false;
};

}  // namespace

Result<Json> parseJson(std::string_view text) {
  Builder builder;
  nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                            nlohmann::json::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  return builder.take();
}

}  // namespace platform
