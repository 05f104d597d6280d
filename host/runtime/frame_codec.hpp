// Fixed-width fields and length-prefixed byte strings, in the host's byte
// order: what a process of the tool sends to another (a call's child, a
// batch's worker; parent and child are the same program on the same
// machine).  A decoder never reads past its bytes: a field cut short is a
// false return, and the caller says what that means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace host {

class FrameEncoder {
 public:
  template <class T>
  FrameEncoder& put(T value) {
    static_assert(std::is_trivially_copyable_v<T>);
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    return *this;
  }
  FrameEncoder& put_bytes(std::string_view bytes) {
    put<std::uint64_t>(bytes.size());
    bytes_.append(bytes.data(), bytes.size());
    return *this;
  }
  FrameEncoder& put_bytes(const void* data, std::size_t size) {
    return put_bytes(std::string_view(static_cast<const char*>(data), size));
  }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

class FrameDecoder {
 public:
  explicit FrameDecoder(std::string_view bytes) : bytes_(bytes) {}
  template <class T>
  bool get(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (bytes_.size() - at_ < sizeof value) return false;
    std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return true;
  }
  bool get_view(std::string_view& view) {
    std::uint64_t size = 0;
    if (!get(size) || bytes_.size() - at_ < size) return false;
    view = bytes_.substr(at_, static_cast<std::size_t>(size));
    at_ += static_cast<std::size_t>(size);
    return true;
  }
  bool finished() const { return at_ == bytes_.size(); }
  std::size_t position() const { return at_; }
  std::string_view rest() const { return bytes_.substr(at_); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace host
