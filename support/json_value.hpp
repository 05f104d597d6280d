// JSON values as the module holds them: the hyperparameter map and everything
// inside it.  Every value owns its storage through OwnedList, so releasing the
// outer object releases the whole tree, and every byte of it went through the
// host's allocator.
//
//  - JsonObject keeps its members sorted by key, compared byte by byte, with
//    one member per key; lookup is a binary search.
//  - Numbers keep the class they were written in: an integer without fraction
//    or exponent that fits is an unsigned 64-bit value when not negative and a
//    signed one when negative; everything else (-0, fractions, exponents,
//    integers beyond 64 bits) is a double.
//  - Texts are the decoded UTF-8 bytes of the JSON string (a \u0000 escape is
//    a NUL byte inside the text, so texts are views, never C strings).
//
// Reading a value as a kind it is not is a fault: a solver that asks for the
// wrong type has a bug that must not pass as a default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "support/owned_list.hpp"

namespace support {

class JsonValue;
struct JsonMember;

enum class JsonKind : std::uint8_t { null, boolean, u64, i64, f64, text, array, object };

// The kind's name as the reader and the faults print it ("null", "u64", ...).
const char* json_kind_name(JsonKind kind);

class JsonObject {
 public:
  JsonObject() = default;
  JsonObject(JsonObject&&) noexcept = default;
  JsonObject& operator=(JsonObject&&) noexcept = default;
  ~JsonObject();

  // The value stored under `key`, or null when the object has no such key.
  const JsonValue* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Members in key order.
  const JsonMember* begin() const;
  const JsonMember* end() const;
  std::size_t size() const { return static_cast<std::size_t>(members_.size()); }
  bool empty() const { return members_.empty(); }

  // Adds a member, keeping the keys sorted; a key already present gets the
  // new value and the old one is released.
  void insert_or_assign(OwnedList<char> key, JsonValue value);

 private:
  OwnedList<JsonMember> members_;
};

class JsonValue {
 public:
  JsonValue() : kind_(JsonKind::null), u64_(0) {}
  static JsonValue boolean(bool value);
  static JsonValue u64(std::uint64_t value);
  static JsonValue i64(std::int64_t value);
  static JsonValue f64(double value);
  static JsonValue text(OwnedList<char> bytes);
  static JsonValue array(OwnedList<JsonValue> elements);
  static JsonValue object(JsonObject members);

  // Inline: the reader moves and drops a value per token, and each
  // out-of-line return would be a metered commit.
  JsonValue(JsonValue&& other) noexcept : kind_(other.kind_) { take_storage(other); }
  JsonValue& operator=(JsonValue&& other) noexcept {
    if (this != &other) {
      if (owns_storage()) destroy();
      kind_ = other.kind_;
      take_storage(other);
    }
    return *this;
  }
  JsonValue(const JsonValue&) = delete;
  JsonValue& operator=(const JsonValue&) = delete;
  ~JsonValue() {
    if (owns_storage()) destroy();
  }

  JsonKind kind() const { return kind_; }
  bool is_null() const { return kind_ == JsonKind::null; }
  bool is_bool() const { return kind_ == JsonKind::boolean; }
  bool is_u64() const { return kind_ == JsonKind::u64; }
  bool is_i64() const { return kind_ == JsonKind::i64; }
  bool is_double() const { return kind_ == JsonKind::f64; }
  bool is_number() const { return is_u64() || is_i64() || is_double(); }
  bool is_text() const { return kind_ == JsonKind::text; }
  bool is_array() const { return kind_ == JsonKind::array; }
  bool is_object() const { return kind_ == JsonKind::object; }

  bool as_bool() const;
  std::uint64_t as_u64() const;
  // A signed value, or an unsigned one up to INT64_MAX.
  std::int64_t as_i64() const;
  // Any number; integers are converted (rounding beyond 2^53).
  double as_double() const;
  std::string_view as_text() const;
  std::span<const JsonValue> as_array() const;
  const JsonObject& as_object() const;

  // The container being filled by the reader.
  OwnedList<JsonValue>& mutable_array();
  JsonObject& mutable_object();

 private:
  [[noreturn]] void wrong_kind(const char* wanted) const;
  bool owns_storage() const { return kind_ >= JsonKind::text; }
  // Releases a text's or a container's storage; the value becomes null.
  void destroy();
  // Takes over `other`'s payload (kind_ already copied); `other` becomes
  // null.  Every payload is relocatable (numbers, and lists whose storage is
  // one block), so its bytes move as they are and nothing is released.
  void take_storage(JsonValue& other) {
    std::memcpy(static_cast<void*>(&u64_), static_cast<const void*>(&other.u64_), kPayloadBytes);
    other.kind_ = JsonKind::null;
  }

  JsonKind kind_;
  union {
    bool boolean_;
    std::uint64_t u64_;
    std::int64_t i64_;
    double f64_;
    OwnedList<char> text_;
    OwnedList<JsonValue> array_;
    JsonObject object_;
  };
  static constexpr std::size_t kPayloadBytes = sizeof(OwnedList<JsonValue>);
};

static_assert(sizeof(JsonObject) <= sizeof(OwnedList<JsonValue>) && sizeof(OwnedList<char>) <= sizeof(OwnedList<JsonValue>));

struct JsonMember {
  OwnedList<char> key_bytes;
  JsonValue value;

  std::string_view key() const { return {key_bytes.data(), static_cast<std::size_t>(key_bytes.size())}; }
};

}  // namespace support
