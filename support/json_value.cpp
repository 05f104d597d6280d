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
  // The common prefix decides first, then the length: "ab" against "abc" ties over 2 bytes and
  // gives -1. memcmp compares unsigned bytes, so bytes from 0x80 up sort after ASCII.
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (order != 0) return order;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

const char* json_kind_name(JsonKind kind) {
  switch (kind) {
    case JsonKind::null:
      return "null";
    case JsonKind::boolean:
      return "boolean";
    case JsonKind::u64:
      return "unsigned integer";
    case JsonKind::i64:
      return "signed integer";
    case JsonKind::f64:
      return "double";
    case JsonKind::text:
      return "text";
    case JsonKind::array:
      return "array";
    case JsonKind::object:
      return "object";
  }
  return "unknown";
}

// ---- JsonObject ----

namespace {

using Node = JsonObject::Node;

// Only the header fields are set. Member slots and child pointers stay raw, and `count` tells how
// many of them may be read. A leaf's block ends before the children array, so children() must not
// be used on it.
Node* new_node(bool leaf) {
  void* block = leaf ? allocate(sizeof(Node), alignof(Node)) : allocate(sizeof(JsonInnerNode), alignof(JsonInnerNode));
  Node* node = static_cast<Node*>(block);
  node->count = 0;
  node->leaf = leaf;
  return node;
}

// The size handed back must match the one allocated, so `leaf` must keep its value for the node's
// whole life.
void release_node(Node* node) {
  if (node->leaf) {
    release(node, sizeof(Node), alignof(Node));
  } else {
    release(node, sizeof(JsonInnerNode), alignof(JsonInnerNode));
  }
}

// Releases a subtree: each node's members in order, then its children.
void destroy_tree(Node* node) {
  for (std::uint32_t i = 0; i < node->count; ++i) node->members()[i].~JsonMember();
  if (!node->leaf) {
    // An inner node has one child more than it has members, hence `<=`. The recursion goes only as
    // deep as the tree is high.
    for (std::uint32_t i = 0; i <= node->count; ++i) destroy_tree(node->children()[i]);
  }
  release_node(node);
}

// The first position in `node` whose key is not below `key`, and whether
// the key there is `key` itself.
std::uint32_t lower_bound(const Node* node, std::string_view key, bool& equal) {
  // Keys below `low` are smaller than `key`, those from `high` on are not. With b, d, f and key
  // "e" the result is 2 and `equal` is false; in an inner node, 2 is also the child lying between
  // d and f.
  std::uint32_t low = 0;
  std::uint32_t high = node->count;
  while (low < high) {
    const std::uint32_t middle = low + (high - low) / 2;
    if (compare_keys(node->members()[middle].key(), key) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  equal = low < node->count && compare_keys(node->members()[low].key(), key) == 0;
  return low;
}

// Moves `count` members (or children) as bytes; the ranges may overlap.
void move_members(JsonMember* to, JsonMember* from, std::uint32_t count) {
  // No constructor or destructor runs, so each member must end up owned by exactly one slot; slots
  // left behind count as raw memory.
  if (count != 0) std::memmove(static_cast<void*>(to), static_cast<const void*>(from), count * sizeof(JsonMember));
}
void move_children(Node** to, Node** from, std::uint32_t count) {
  if (count != 0) std::memmove(static_cast<void*>(to), static_cast<const void*>(from), count * sizeof(Node*));
}

// Splits the full child i of `parent` (which has room) around its median:
// the upper half goes to a new sibling, the median up into `parent`.  The
// new node is allocated before anything changes, so a refused allocation
// leaves the tree as it was.
void split_child(Node* parent, std::uint32_t i) {
  Node* full = parent->children()[i];
  Node* sibling = new_node(full->leaf);
  constexpr std::uint32_t t = Node::kMinDegree;
  // With t = 4 a full node has members 0 to 6: 4 to 6 go to the sibling, 3 goes up, 0 to 2 stay.
  // Children 4 to 7 follow their members.
  move_members(sibling->members(), full->members() + t, t - 1);
  if (!full->leaf) move_children(sibling->children(), full->children() + t, t);
  sibling->count = t - 1;
  full->count = t - 1;
  // Opens slot i before the median is written there. The median's bytes are still intact in
  // `full`, although its count no longer covers them.
  move_members(parent->members() + i + 1, parent->members() + i, parent->count - i);
  move_members(parent->members() + i, full->members() + t - 1, 1);
  move_children(parent->children() + i + 2, parent->children() + i + 1, parent->count - i);
  parent->children()[i + 1] = sibling;
  ++parent->count;
}

}  // namespace

JsonObject& JsonObject::operator=(JsonObject&& other) noexcept {
  if (this != &other) {
    // The old tree must go before root_ is overwritten. Emptying `other` afterwards keeps its
    // destructor from releasing the nodes taken over here.
    if (root_ != nullptr) destroy_tree(root_);
    root_ = other.root_;
    size_ = other.size_;
    other.root_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

JsonObject::~JsonObject() {
  if (root_ != nullptr) destroy_tree(root_);
}

// The pointer leads into a node, and a later insertion may shift or split that node, so it must
// not be kept across changes to the object.
const JsonValue* JsonObject::find(std::string_view key) const {
  const Node* node = root_;
  while (node != nullptr) {
    bool equal = false;
    const std::uint32_t at = lower_bound(node, key, equal);
    if (equal) return &node->members()[at].value;
    node = node->leaf ? nullptr : node->children()[at];
  }
  return nullptr;
}

void JsonObject::insert_or_assign(OwnedList<char> key, JsonValue value) {
  const std::string_view wanted(key.data(), static_cast<std::size_t>(key.size()));
  if (root_ == nullptr) root_ = new_node(true);
  if (root_->count == Node::kMaxMembers) {
    // The tree grows at the top: a new root over the old one (a valid tree
    // on its own), then the old root split under it.
    Node* grown = new_node(false);
    grown->children()[0] = root_;
    root_ = grown;
    split_child(grown, 0);
  }
  Node* node = root_;
  for (;;) {
    bool equal = false;
    std::uint32_t at = lower_bound(node, wanted, equal);
    if (equal) {
      // The stored key stays, the passed one is released with the parameter, and size_ does not
      // change.
      node->members()[at].value = std::move(value);
      return;
    }
    if (node->leaf) {
      move_members(node->members() + at + 1, node->members() + at, node->count - at);
      // Constructed in place, not assigned: after the shift this slot may still hold the bytes of
      // the member now one place on, and assigning would release storage that member owns. There
      // is room because no full node is ever entered.
      new (node->members() + at) JsonMember{std::move(key), std::move(value)};
      ++node->count;
      ++size_;
      return;
    }
    // Splitting on the way down guarantees that the child has room for a median should one of its
    // own children need splitting next.
    if (node->children()[at]->count == Node::kMaxMembers) {
      split_child(node, at);
      // The median now sits at `at` and was not compared before, so it may be the wanted key
      // itself. If it is smaller, the key belongs in the new sibling at at + 1.
      const int order = compare_keys(node->members()[at].key(), wanted);
      if (order == 0) {
        node->members()[at].value = std::move(value);
        return;
      }
      if (order < 0) ++at;
    }
    node = node->children()[at];
  }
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
  // The payload so far is just the zeroed integer of a null value, so the list is constructed over
  // it; there is no list yet to assign to.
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
    case JsonKind::text:
      text_.~OwnedList<char>();
      break;
    case JsonKind::array:
      array_.~OwnedList<JsonValue>();
      break;
    case JsonKind::object:
      object_.~JsonObject();
      break;
    default:
      break;
  }
  kind_ = JsonKind::null;
  u64_ = 0;
}

// Does not return, which is why accessors may end in this call without a return value.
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
  // Non-negative integers are stored as u64, so a plain 5 arrives here. 9223372036854775807 is
  // accepted, 9223372036854775808 is a fault.
  if (kind_ == JsonKind::u64 && u64_ <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u64_);
  wrong_kind("signed integer");
}

double JsonValue::as_double() const {
  switch (kind_) {
    case JsonKind::f64:
      return f64_;
    case JsonKind::u64:
      return static_cast<double>(u64_);
    case JsonKind::i64:
      return static_cast<double>(i64_);
    default:
      wrong_kind("number");
  }
}

// The view borrows the value's own bytes and holds only while the value is neither changed nor
// destroyed.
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
