// OwnedList<T>: the module's growable list, laid out exactly like the
// boundary's three-word OwnedList (capacity, data, length; counted in
// elements), so a list of literals or a list of such lists is already in wire
// form.  The growth rule lives here and nowhere else:
//  - lists whose final size is known are made with exactly that capacity
//    (with_capacity, filled, zeroed);
//  - appending beyond the capacity doubles it, starting from 4 elements,
//    through the host's reallocate;
//  - an empty list owns no block and points at the element alignment.
// Elements must be trivially relocatable (the block moves with reallocate);
// the module only stores integers, bytes and nested OwnedLists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "brenmar/module_abi.h"
#include "support/allocator.hpp"

namespace support {

template <class T>
class OwnedList {
 public:
  using value_type = T;

  OwnedList() = default;
  OwnedList(const OwnedList&) = delete;
  OwnedList& operator=(const OwnedList&) = delete;
  OwnedList(OwnedList&& other) noexcept
      : capacity_(std::exchange(other.capacity_, 0)),
        data_(std::exchange(other.data_, empty_data())),
        length_(std::exchange(other.length_, 0)) {}
  OwnedList& operator=(OwnedList&& other) noexcept {
    if (this != &other) {
      reset();
      capacity_ = std::exchange(other.capacity_, 0);
      data_ = std::exchange(other.data_, empty_data());
      length_ = std::exchange(other.length_, 0);
    }
    return *this;
  }
  ~OwnedList() { reset(); }

  // An empty list with room for exactly `capacity` elements.
  static OwnedList with_capacity(std::uint64_t capacity) {
    OwnedList list;
    list.data_ = static_cast<T*>(allocate(checked_bytes(capacity, sizeof(T)), alignof(T)));
    list.capacity_ = capacity;
    return list;
  }

  // `length` zero elements, from the host's zeroed allocation.
  static OwnedList zeroed(std::uint64_t length) requires std::is_trivial_v<T> {
    OwnedList list;
    list.data_ = static_cast<T*>(allocate_zeroed(checked_bytes(length, sizeof(T)), alignof(T)));
    list.capacity_ = length;
    list.length_ = length;
    return list;
  }

  // `length` copies of `value`, with exact capacity.
  static OwnedList filled(std::uint64_t length, const T& value) requires std::is_trivially_copyable_v<T> {
    OwnedList list = with_capacity(length);
    for (std::uint64_t i = 0; i < length; ++i) list.data_[i] = value;
    list.length_ = length;
    return list;
  }

  // An exact-capacity copy of `source`.
  static OwnedList copy_of(std::span<const T> source) requires std::is_trivially_copyable_v<T> {
    OwnedList list = with_capacity(source.size());
    if (!source.empty()) std::memcpy(list.data_, source.data(), source.size() * sizeof(T));
    list.length_ = source.size();
    return list;
  }

  void push_back(T value) {
    if (length_ == capacity_) grow();
    new (data_ + length_) T(std::move(value));
    ++length_;
  }

  // Takes the last element off the end; the list must not be empty.
  T pop_back() {
    --length_;
    T value = std::move(data_[length_]);
    data_[length_].~T();
    return value;
  }

  // Gives an empty list storage for `capacity` elements; a no-op for a list
  // that already has storage.
  void reserve_once(std::uint64_t capacity) {
    if (capacity_ != 0 || capacity == 0) return;
    data_ = static_cast<T*>(allocate(checked_bytes(capacity, sizeof(T)), alignof(T)));
    capacity_ = capacity;
  }

  T& operator[](std::uint64_t index) { return data_[index]; }
  const T& operator[](std::uint64_t index) const { return data_[index]; }

  std::uint64_t size() const { return length_; }
  std::uint64_t capacity() const { return capacity_; }
  bool empty() const { return length_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + length_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + length_; }
  std::span<const T> view() const { return {data_, static_cast<std::size_t>(length_)}; }
  std::span<T> view() { return {data_, static_cast<std::size_t>(length_)}; }

  // The list in boundary form, borrowed: the list still owns its block.
  ::OwnedList boundary() const { return ::OwnedList{capacity_, const_cast<T*>(data_), length_}; }

  // Releases the elements (in order) and the block; the list becomes empty.
  void reset() {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (std::uint64_t i = 0; i < length_; ++i) data_[i].~T();
    }
    release(data_, static_cast<std::size_t>(capacity_) * sizeof(T), alignof(T));
    capacity_ = 0;
    data_ = empty_data();
    length_ = 0;
  }

 private:
  static T* empty_data() { return static_cast<T*>(dangling(alignof(T))); }

  void grow() {
    const std::uint64_t new_capacity = capacity_ == 0 ? 4 : capacity_ * 2;
    const std::size_t new_bytes = checked_bytes(new_capacity, sizeof(T));
    data_ = static_cast<T*>(reallocate(data_, static_cast<std::size_t>(capacity_) * sizeof(T), alignof(T), new_bytes));
    capacity_ = new_capacity;
  }

  std::uint64_t capacity_ = 0;
  T* data_ = empty_data();
  std::uint64_t length_ = 0;
};

// A list of literals and a list of lists have the boundary's layout.
static_assert(sizeof(OwnedList<std::int32_t>) == sizeof(::OwnedList));
static_assert(alignof(OwnedList<OwnedList<std::int32_t>>) == alignof(::OwnedList));

}  // namespace support
