#include <fmt/core.h>

#include "host/model/compressed_input.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace host {
namespace {

std::atomic<std::uint64_t> g_limit{kDefaultDecompressedLimit};

constexpr std::size_t kInputChunk = 1 << 16;
constexpr std::uint64_t kMaxStep = std::uint64_t{1} << 30;
constexpr std::uint64_t kXzDecoderMemory = std::uint64_t{512} << 20;

// One decompressor: consumes input chunks, fills output.  `step` moves what
// it can from `in` (advancing it) into `out` (returning the bytes written);
// `finished` says whether the data ended at a stream boundary.
class Decoder {
 public:
  virtual ~Decoder() = default;
  // Returns the bytes written; sets `stream_end` when a stream (member,
  // frame) ended exactly here.
  virtual std::size_t step(std::span<const char>& in, std::span<char> out, bool& stream_end) = 0;
  // Starts the next concatenated stream after a stream end.
  virtual void restart() {}
};

[[noreturn]] void corrupt(const std::string& name, const char* format, const std::string& detail) {
  throw InputError(name, InputError::Stage::read, EIO,
                   std::string("corrupt ") + format + " data" + (detail.empty() ? "" : ": " + detail));
}

class GzipDecoder final : public Decoder {
 public:
  explicit GzipDecoder(std::string name) : name_(std::move(name)) {
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  }
  ~GzipDecoder() override { inflateEnd(&stream_); }
  std::size_t step(std::span<const char>& in, std::span<char> out, bool& stream_end) override {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream_.avail_in = static_cast<uInt>(in.size());
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    stream_.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream_, Z_NO_FLUSH);
    in = in.subspan(in.size() - stream_.avail_in);
    if (status == Z_STREAM_END) {
      stream_end = true;
    } else if (status != Z_OK && status != Z_BUF_ERROR) {
      if (status == Z_MEM_ERROR) throw std::bad_alloc();
      corrupt(name_, "gzip", stream_.msg != nullptr ? stream_.msg : "");
    }
    return out.size() - stream_.avail_out;
  }
  void restart() override { inflateReset(&stream_); }

 private:
  std::string name_;
  z_stream stream_{};
};

class XzDecoder final : public Decoder {
 public:
  explicit XzDecoder(std::string name) : name_(std::move(name)) {
    // Concatenated streams decode as one.  The decoder's own memory follows
    // the dictionary size the data asks for, so it is bounded too (xz -9
    // needs 65 MiB).
    if (lzma_stream_decoder(&stream_, kXzDecoderMemory, LZMA_CONCATENATED) != LZMA_OK) throw std::bad_alloc();
  }
  ~XzDecoder() override { lzma_end(&stream_); }
  std::size_t step(std::span<const char>& in, std::span<char> out, bool& stream_end) override {
    stream_.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    stream_.avail_in = in.size();
    stream_.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    stream_.avail_out = out.size();
    // With LZMA_CONCATENATED the end is known only when told the input ended.
    const lzma_ret status = lzma_code(&stream_, in.empty() ? LZMA_FINISH : LZMA_RUN);
    in = in.subspan(in.size() - stream_.avail_in);
    if (status == LZMA_STREAM_END) {
      stream_end = true;
    } else if (status == LZMA_MEM_ERROR) {
      throw std::bad_alloc();
    } else if (status == LZMA_MEMLIMIT_ERROR) {
      throw InputError(name_, InputError::Stage::read, ENOMEM,
                       fmt::format("the xz data needs more than {} MiB of memory to decode", kXzDecoderMemory >> 20));
    } else if (status != LZMA_OK && status != LZMA_BUF_ERROR) {
      corrupt(name_, "xz", status == LZMA_FORMAT_ERROR ? "not in the xz format" : "");
    }
    return out.size() - stream_.avail_out;
  }

 private:
  std::string name_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

class Bzip2Decoder final : public Decoder {
 public:
  explicit Bzip2Decoder(std::string name) : name_(std::move(name)) { init(); }
  ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&stream_); }
  std::size_t step(std::span<const char>& in, std::span<char> out, bool& stream_end) override {
    stream_.next_in = const_cast<char*>(in.data());
    stream_.avail_in = static_cast<unsigned>(in.size());
    stream_.next_out = out.data();
    stream_.avail_out = static_cast<unsigned>(out.size());
    const int status = BZ2_bzDecompress(&stream_);
    in = in.subspan(in.size() - stream_.avail_in);
    if (status == BZ_STREAM_END) {
      stream_end = true;
    } else if (status == BZ_MEM_ERROR) {
      throw std::bad_alloc();
    } else if (status != BZ_OK) {
      corrupt(name_, "bzip2", "");
    }
    return out.size() - stream_.avail_out;
  }
  void restart() override {
    BZ2_bzDecompressEnd(&stream_);
    init();
  }

 private:
  void init() {
    stream_ = bz_stream{};
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) throw std::bad_alloc();
  }
  std::string name_;
  bz_stream stream_{};
};

class ZstdDecoder final : public Decoder {
 public:
  explicit ZstdDecoder(std::string name) : name_(std::move(name)), stream_(ZSTD_createDStream()) {
    if (stream_ == nullptr) throw std::bad_alloc();
  }
  ~ZstdDecoder() override { ZSTD_freeDStream(stream_); }
  std::size_t step(std::span<const char>& in, std::span<char> out, bool& stream_end) override {
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    const std::size_t status = ZSTD_decompressStream(stream_, &output, &input);
    in = in.subspan(input.pos);
    if (ZSTD_isError(status)) corrupt(name_, "zstd", ZSTD_getErrorName(status));
    if (status == 0) stream_end = true;  // a frame ended; the next one starts by itself
    return output.pos;
  }

 private:
  std::string name_;
  ZSTD_DStream* stream_;
};

class DecompressingInput final : public InputSource {
 public:
  DecompressingInput(std::unique_ptr<InputSource> raw, std::unique_ptr<Decoder> decoder, Compression compression,
                     std::uint64_t limit)
      : InputSource(raw->name()),
        raw_(std::move(raw)),
        decoder_(std::move(decoder)),
        compression_(compression),
        limit_(limit),
        chunk_(kInputChunk) {}

  std::size_t read(std::span<char> buffer) override {
    if (buffer.empty()) return 0;
    while (true) {
      if (pending_.empty() && !raw_ended_) {
        const std::size_t got = raw_->read(chunk_);
        pending_ = std::span<const char>(chunk_.data(), got);
        raw_ended_ = got == 0;
      }
      if (at_stream_end_) {
        if (pending_.empty() && raw_ended_) return 0;
        if (pending_.empty()) continue;
        decoder_->restart();  // more data after a stream: the next concatenated one
        at_stream_end_ = false;
      }
      // Ask for one byte beyond the limit, so that reaching it exactly is
      // fine; and at most what every decoder's counters can hold.
      const std::uint64_t left = limit_ - produced_;
      const std::uint64_t allowed = std::min<std::uint64_t>(left == UINT64_MAX ? left : left + 1, kMaxStep);
      const std::span<char> out =
          buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), allowed)));
      bool stream_end = false;
      const std::size_t before = pending_.size();
      const std::size_t wrote = decoder_->step(pending_, out, stream_end);
      produced_ += wrote;
      if (produced_ > limit_) {
        throw InputError(name(), InputError::Stage::read, EFBIG,
                         fmt::format("the {} data decompresses to more than the limit of {} bytes (raise it with "
                                     "--max-input-bytes)",
                                     compression_name(compression_), limit_));
      }
      at_stream_end_ = stream_end;
      if (wrote > 0) return wrote;
      if (!stream_end && pending_.size() == before && !pending_.empty()) {
        throw InputError(name(), InputError::Stage::read, EIO,
                         std::string("the ") + compression_name(compression_) + " data does not decode");
      }
      if (!stream_end && pending_.size() == before && raw_ended_) {
        // No progress and no more input: the data stops inside a stream.
        throw InputError(name(), InputError::Stage::read, EIO,
                         std::string("the ") + compression_name(compression_) + " data is cut short");
      }
    }
  }

 private:
  std::unique_ptr<InputSource> raw_;
  std::unique_ptr<Decoder> decoder_;
  Compression compression_;
  std::uint64_t limit_;
  std::uint64_t produced_ = 0;
  std::vector<char> chunk_;
  std::span<const char> pending_;
  bool raw_ended_ = false;
  bool at_stream_end_ = false;
};

bool starts_with(std::span<const char> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

}  // namespace

void set_decompressed_limit(std::uint64_t bytes) { g_limit.store(bytes); }
std::uint64_t decompressed_limit() { return g_limit.load(); }

Compression detect_compression(std::span<const char> first_bytes) {
  using namespace std::string_view_literals;
  if (starts_with(first_bytes, "\x1f\x8b"sv)) return Compression::gzip;
  if (starts_with(first_bytes,
                  "\xfd"
                  "7zXZ\0"sv))
    return Compression::xz;
  if (starts_with(first_bytes, "BZh"sv) && first_bytes.size() >= 4 && first_bytes[3] >= '1' && first_bytes[3] <= '9') {
    return Compression::bzip2;
  }
  if (starts_with(first_bytes, "\x28\xb5\x2f\xfd"sv)) return Compression::zstd;
  return Compression::none;
}

const char* compression_name(Compression compression) {
  switch (compression) {
    case Compression::gzip:
      return "gzip";
    case Compression::xz:
      return "xz";
    case Compression::bzip2:
      return "bzip2";
    case Compression::zstd:
      return "zstd";
    case Compression::none:
      break;
  }
  return "none";
}

std::unique_ptr<InputSource> decompressing_input(std::unique_ptr<InputSource> raw, Compression compression,
                                                 std::uint64_t limit) {
  std::unique_ptr<Decoder> decoder;
  switch (compression) {
    case Compression::gzip:
      decoder = std::make_unique<GzipDecoder>(raw->name());
      break;
    case Compression::xz:
      decoder = std::make_unique<XzDecoder>(raw->name());
      break;
    case Compression::bzip2:
      decoder = std::make_unique<Bzip2Decoder>(raw->name());
      break;
    case Compression::zstd:
      decoder = std::make_unique<ZstdDecoder>(raw->name());
      break;
    case Compression::none:
      return raw;
  }
  return std::make_unique<DecompressingInput>(std::move(raw), std::move(decoder), compression, limit);
}

std::string_view name_without_compression_suffix(std::string_view name) {
  for (const std::string_view suffix : {".gz", ".xz", ".bz2", ".zst"}) {
    if (name.size() > suffix.size() && name.ends_with(suffix)) return name.substr(0, name.size() - suffix.size());
  }
  return name;
}

}  // namespace host
