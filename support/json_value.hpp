// JSON values as the module holds them: the hyperparameter map and everything
// inside it.  Every value owns its storage through OwnedList, so releasing the
// outer object releases the whole tree, and every byte of it went through the
// host's allocator.
//
//  - JsonObject keeps its members sorted by key, compared byte by byte, with
//    one member per key, in a B-tree: lookup and insertion are O(log n).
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
#include <iterator>
#include <span>
#include <string_view>

#include "support/owned_list.hpp"

namespace support {

class JsonValue;
struct JsonMember;

enum class JsonKind : std::uint8_t { null, boolean, u64, i64, f64, text, array, object };

// The kind's name as the reader and the faults print it ("null", "u64", ...).
const char* json_kind_name(JsonKind kind);

// The members of an object, in a B-tree of sorted nodes: inserting the n-th
// member costs O(log n), however the keys arrive (an array kept sorted by
// shifting took quadratic time for keys given in reverse order).  Nodes come
// from the host's allocator like everything else; an empty object owns none.
class JsonObject {
 public:
  class const_iterator;

  JsonObject() = default;
  JsonObject(JsonObject&& other) noexcept : root_(other.root_), size_(other.size_) {
    other.root_ = nullptr;
    other.size_ = 0;
  }
  JsonObject& operator=(JsonObject&& other) noexcept;
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;
  ~JsonObject();

  // The value stored under `key`, or null when the object has no such key.
  const JsonValue* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Members in key order.
  const_iterator begin() const;
  const_iterator end() const;
  std::size_t size() const { return static_cast<std::size_t>(size_); }
  bool empty() const { return size_ == 0; }

  // Adds a member in its place by key; a key already present gets the new
  // value and the old one is released.
  void insert_or_assign(OwnedList<char> key, JsonValue value);

  struct Node;

 private:
  Node* root_ = nullptr;
  std::uint64_t size_ = 0;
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

static_assert(sizeof(JsonObject) <= sizeof(OwnedList<JsonValue>) &&
              sizeof(OwnedList<char>) <= sizeof(OwnedList<JsonValue>));

struct JsonMember {
  OwnedList<char> key_bytes;
  JsonValue value;

  std::string_view key() const { return {key_bytes.data(), static_cast<std::size_t>(key_bytes.size())}; }
};

// A node holds up to kMaxMembers members in key order; an inner node also
// holds count + 1 children, child i's keys lying between members i - 1 and
// i.  Every node but the root holds at least kMinDegree - 1 members.  Leaves
// are allocated without the children's room.  Members are relocatable and
// are moved between and within nodes as bytes.
struct JsonObject::Node {
  static constexpr std::uint32_t kMinDegree = 4;
  static constexpr std::uint32_t kMaxMembers = 2 * kMinDegree - 1;

  std::uint32_t count;
  bool leaf;
  alignas(JsonMember) unsigned char member_bytes[kMaxMembers * sizeof(JsonMember)];

  JsonMember* members() { return reinterpret_cast<JsonMember*>(member_bytes); }
  const JsonMember* members() const { return reinterpret_cast<const JsonMember*>(member_bytes); }
  // Inner nodes only.
  Node** children();
  Node* const* children() const;
};

struct JsonInnerNode {
  JsonObject::Node node;
  JsonObject::Node* children[JsonObject::Node::kMaxMembers + 1];
};

inline JsonObject::Node** JsonObject::Node::children() { return reinterpret_cast<JsonInnerNode*>(this)->children; }
inline JsonObject::Node* const* JsonObject::Node::children() const {
  return reinterpret_cast<const JsonInnerNode*>(this)->children;
}

// In-order walk with a stack of (node, position): the top is the member
// visited; below it, each inner node with the position of the child taken,
// which is also the member that follows that child.
class JsonObject::const_iterator {
 public:
  using value_type = JsonMember;
  using reference = const JsonMember&;
  using pointer = const JsonMember*;
  using difference_type = std::ptrdiff_t;
  using iterator_category = std::forward_iterator_tag;

  const_iterator() = default;
  explicit const_iterator(const Node* root) {
    if (root != nullptr) descend(root);
    skip_finished();
  }

  reference operator*() const { return top().node->members()[top().position]; }
  pointer operator->() const { return &**this; }
  const_iterator& operator++() {
    Step& step = top();
    if (step.node->leaf) {
      ++step.position;
    } else {
      const Node* child = step.node->children()[step.position + 1];
      ++step.position;
      descend(child);
    }
    skip_finished();
    return *this;
  }
  bool operator==(const const_iterator& other) const {
    if (depth_ == 0 || other.depth_ == 0) return depth_ == other.depth_;
    return top().node == other.top().node && top().position == other.top().position;
  }

 private:
  struct Step {
    const Node* node;
    std::uint32_t position;
  };
  // Enough for any tree of up to 2^64 members: every level below the root
  // multiplies the members by at least kMinDegree.
  static constexpr int kMaxDepth = 40;

  Step& top() { return stack_[depth_ - 1]; }
  const Step& top() const { return stack_[depth_ - 1]; }
  void descend(const Node* node) {
    for (;;) {
      stack_[depth_++] = Step{node, 0};
      if (node->leaf) return;
      node = node->children()[0];
    }
  }
  // Leaves nodes whose members are all visited.
  void skip_finished() {
    while (depth_ > 0 && top().position == top().node->count) --depth_;
  }

  Step stack_[kMaxDepth];
  int depth_ = 0;
};

inline JsonObject::const_iterator JsonObject::begin() const { return const_iterator(root_); }
inline JsonObject::const_iterator JsonObject::end() const { return const_iterator(); }

}  // namespace support
