#include "support/json_value.hpp"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "support/fault.hpp"

namespace support {

namespace {

// Byte-by-byte order of two keys, the shorter first when one is a prefix.
int compare_keys(std::string_view a, std::string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (order != 0) return order;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

const char* json_kind_name(JsonKind kind) {
  switch (kind) {
    case JsonKind::null: return "null";
    case JsonKind::boolean: return "boolean";
    case JsonKind::u64: return "unsigned integer";
    case JsonKind::i64: return "signed integer";
    case JsonKind::f64: return "double";
    case JsonKind::text: return "text";
    case JsonKind::array: return "array";
    case JsonKind::object: return "object";
  }
  return "unknown";
}

// ---- JsonObject ----

JsonObject::~JsonObject() = default;

const JsonMember* JsonObject::begin() const { return members_.begin(); }
const JsonMember* JsonObject::end() const { return members_.end(); }

const JsonValue* JsonObject::find(std::string_view key) const {
  std::size_t low = 0;
  std::size_t high = size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    const int order = compare_keys(members_[middle].key(), key);
    if (order == 0) return &members_[middle].value;
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return nullptr;
}

void JsonObject::insert_or_assign(OwnedList<char> key, JsonValue value) {
  const std::string_view wanted(key.data(), static_cast<std::size_t>(key.size()));
  // The first member whose key is not below the new one.  Keys usually arrive
  // in order, so look at the end first.
  std::size_t low = 0;
  std::size_t high = size();
  if (high != 0 && compare_keys(members_[high - 1].key(), wanted) < 0) low = high;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (compare_keys(members_[middle].key(), wanted) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low < size() && compare_keys(members_[low].key(), wanted) == 0) {
    members_[low].value = std::move(value);
    return;
  }
  members_.push_back(JsonMember{std::move(key), std::move(value)});
  for (std::size_t at = size() - 1; at > low; --at) std::swap(members_[at], members_[at - 1]);
}

// ---- JsonValue ----

JsonValue JsonValue::boolean(bool value) {
  JsonValue result;
  result.kind_ = JsonKind::boolean;
  result.boolean_ = value;
  return result;
}

JsonValue JsonValue::u64(std::uint64_t value) {
  JsonValue result;
  result.kind_ = JsonKind::u64;
  result.u64_ = value;
  return result;
}

JsonValue JsonValue::i64(std::int64_t value) {
  JsonValue result;
  result.kind_ = JsonKind::i64;
  result.i64_ = value;
  return result;
}

JsonValue JsonValue::f64(double value) {
  JsonValue result;
  result.kind_ = JsonKind::f64;
  result.f64_ = value;
  return result;
}

JsonValue JsonValue::text(OwnedList<char> bytes) {
  JsonValue result;
  result.kind_ = JsonKind::text;
  new (&result.text_) OwnedList<char>(std::move(bytes));
  return result;
}

JsonValue JsonValue::array(OwnedList<JsonValue> elements) {
  JsonValue result;
  result.kind_ = JsonKind::array;
  new (&result.array_) OwnedList<JsonValue>(std::move(elements));
  return result;
}

JsonValue JsonValue::object(JsonObject members) {
  JsonValue result;
  result.kind_ = JsonKind::object;
  new (&result.object_) JsonObject(std::move(members));
  return result;
}

void JsonValue::destroy() {
  switch (kind_) {
    case JsonKind::text: text_.~OwnedList<char>(); break;
    case JsonKind::array: array_.~OwnedList<JsonValue>(); break;
    case JsonKind::object: object_.~JsonObject(); break;
    default: break;
  }
  kind_ = JsonKind::null;
  u64_ = 0;
}

void JsonValue::wrong_kind(const char* wanted) const {
  RAISE_FAULT("hyperparameter value of kind %s read as %s", json_kind_name(kind_), wanted);
}

bool JsonValue::as_bool() const {
  if (kind_ != JsonKind::boolean) wrong_kind("boolean");
  return boolean_;
}

std::uint64_t JsonValue::as_u64() const {
  if (kind_ != JsonKind::u64) wrong_kind("unsigned integer");
  return u64_;
}

std::int64_t JsonValue::as_i64() const {
  if (kind_ == JsonKind::i64) return i64_;
  if (kind_ == JsonKind::u64 && u64_ <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u64_);
  wrong_kind("signed integer");
}

double JsonValue::as_double() const {
  switch (kind_) {
    case JsonKind::f64: return f64_;
    case JsonKind::u64: return static_cast<double>(u64_);
    case JsonKind::i64: return static_cast<double>(i64_);
    default: wrong_kind("number");
  }
}

std::string_view JsonValue::as_text() const {
  if (kind_ != JsonKind::text) wrong_kind("text");
  return {text_.data(), static_cast<std::size_t>(text_.size())};
}

std::span<const JsonValue> JsonValue::as_array() const {
  if (kind_ != JsonKind::array) wrong_kind("array");
  return array_.view();
}

const JsonObject& JsonValue::as_object() const {
  if (kind_ != JsonKind::object) wrong_kind("object");
  return object_;
}

OwnedList<JsonValue>& JsonValue::mutable_array() {
  if (kind_ != JsonKind::array) wrong_kind("array");
  return array_;
}

JsonObject& JsonValue::mutable_object() {
  if (kind_ != JsonKind::object) wrong_kind("object");
  return object_;
}

}  // namespace support
