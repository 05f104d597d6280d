// Compressing test data in the four formats the host reads, through the
// same libraries, so that tests need no command-line tools.
#pragma once

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace tests {

enum class Packing { gzip, xz, bzip2, zstd };

inline const char* packing_suffix(Packing packing) {
  switch (packing) {
    case Packing::gzip:
      return ".gz";
    case Packing::xz:
      return ".xz";
    case Packing::bzip2:
      return ".bz2";
    case Packing::zstd:
      return ".zst";
  }
  // Reached with a value that is none of the enumerators.
  return "";
}

inline std::string gzip_bytes(std::string_view data) {
  z_stream stream{};
  // Adding 16 to MAX_WBITS asks zlib for a gzip header and trailer instead of its own zlib
  // wrapper.
  if (deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // The bound is asked for after deflateInit2 because it depends on the chosen level and wrapper;
  // with that much room one deflate call with Z_FINISH can end the stream.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  // avail_out is the unused tail: a bound of 100 with 60 left keeps 40 bytes. The status is tested
  // after deflateEnd, so a failed call frees its state too.
  out.resize(out.size() - stream.avail_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

inline std::string xz_bytes(std::string_view data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t used = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                              data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &used, out.size()) != LZMA_OK) {
    throw std::runtime_error("lzma_easy_buffer_encode");
  }
  out.resize(used);
  return out;
}

inline std::string bzip2_bytes(std::string_view data) {
  // Output room for bzip2's worst case, 1% plus 600 bytes: 1000 bytes of input get 1610. The call
  // takes size as the capacity and sets it to the length written.
  unsigned size = static_cast<unsigned>(data.size() + data.size() / 100 + 600);
  std::string out(size, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()), 9,
                               0, 0) != BZ_OK) {
    throw std::runtime_error("BZ2_bzBuffToBuffCompress");
  }
  out.resize(size);
  return out;
}

inline std::string zstd_bytes(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  // ZSTD_compress returns a length or an error code in the same size_t, so the test must come
  // before the resize.
  if (ZSTD_isError(size)) throw std::runtime_error("ZSTD_compress");
  out.resize(size);
  return out;
}

inline std::string packed(Packing packing, std::string_view data) {
  switch (packing) {
    case Packing::gzip:
      return gzip_bytes(data);
    case Packing::xz:
      return xz_bytes(data);
    case Packing::bzip2:
      return bzip2_bytes(data);
    case Packing::zstd:
      return zstd_bytes(data);
  }
  // For a value outside the enumerators the data passes through unchanged.
  return std::string(data);
}

}  // namespace tests
