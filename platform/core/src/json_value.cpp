/*
 * Gives typed access to the variant inside a Json. The "as" accessors demand the right kind, while
 * find() and the "get" functions accept any kind and answer with nullptr or an absent value, which
 * suits data from outside. operator[] and push_back() build values and turn a null into a
 * container on first use.
 */
#include <cassert>

#include "platform/core/json.h"

namespace platform {

bool Json::asBool() const {
  assert(isBool() && "Json::asBool on another kind");
  // With asserts compiled out, std::get still throws std::bad_variant_access on another kind.
  return std::get<bool>(value_);
}
double Json::asNumber() const {
  assert(isNumber() && "Json::asNumber on another kind");
  return std::get<double>(value_);
}
const std::string& Json::asString() const {
  assert(isString() && "Json::asString on another kind");
  return std::get<std::string>(value_);
}
const Json::Array& Json::asArray() const {
  assert(isArray() && "Json::asArray on another kind");
  return std::get<Array>(value_);
}
Json::Array& Json::asArray() {
  assert(isArray() && "Json::asArray on another kind");
  return std::get<Array>(value_);
}
const Json::Object& Json::asObject() const {
  assert(isObject() && "Json::asObject on another kind");
  return std::get<Object>(value_);
}
Json::Object& Json::asObject() {
  assert(isObject() && "Json::asObject on another kind");
  return std::get<Object>(value_);
}

// The pointer refers into this value and is void once the member is removed or the value replaced.
const Json* Json::find(std::string_view key) const {
  const auto* object = std::get_if<Object>(&value_);
  if (object == nullptr) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &it->second;
}

std::optional<std::string> Json::getString(std::string_view key) const {
  const Json* member = find(key);
  if (member == nullptr || !member->isString()) return std::nullopt;
  return member->asString();
}

std::optional<double> Json::getNumber(std::string_view key) const {
  const Json* member = find(key);
  // Nothing is converted: a member holding the string "5" is as absent as a missing one.
  if (member == nullptr || !member->isNumber()) return std::nullopt;
  return member->asNumber();
}

std::optional<bool> Json::getBool(std::string_view key) const {
  const Json* member = find(key);
  if (member == nullptr || !member->isBool()) return std::nullopt;
  return member->asBool();
}

Json& Json::operator[](std::string_view key) {
  if (isNull()) value_ = Object{};
  assert(isObject() && "Json::operator[] on a value that is not an object");
  auto& object = std::get<Object>(value_);
  auto it = object.find(key);
  // A missing key is added as null, even if the caller only reads; use find() to look without
  // changing. Starting from null, v["a"]["b"] creates both levels.
  if (it == object.end()) it = object.emplace(std::string(key), Json()).first;
  return it->second;
}

void Json::push_back(Json value) {
  if (isNull()) value_ = Array{};
  assert(isArray() && "Json::push_back on a value that is not an array");
  std::get<Array>(value_).push_back(std::move(value));
}

// Counts elements or members; other kinds give 0, strings included.
std::size_t Json::size() const {
  if (const auto* array = std::get_if<Array>(&value_)) return array->size();
  if (const auto* object = std::get_if<Object>(&value_)) return object->size();
  return 0;
}

}  // namespace platform
