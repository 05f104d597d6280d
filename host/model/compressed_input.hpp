// Compressed inputs, read through their decompressor as a stream.
//
// open_input recognises a compressed input by its first bytes, never by its
// name: gzip (1f 8b), xz (fd '7zXZ' 00), bzip2 ('BZh') and zstd (28 b5 2f fd).
// Concatenated streams (several gzip members, xz streams or zstd frames)
// read as one.  The decompressed input has no size hint, so readers grow
// their buffers from what has come out, never from a size that the
// compressed data claims; and it ends with an InputError once more than the
// decompressed-size limit has come out, since a small compressed file can
// expand to gigabytes.  The decoders' own memory is bounded as well: xz
// data that needs more than 512 MiB to decode, and zstd frames with windows
// beyond 128 MiB, are refused.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "host/model/default_limits.hpp"
#include "host/model/input_source.hpp"

namespace host {

enum class Compression { none, gzip, xz, bzip2, zstd };

// The limit that open_input applies from now on (for the whole process).
void set_decompressed_limit(std::uint64_t bytes);
std::uint64_t decompressed_limit();

// The compression whose magic bytes start `first_bytes` (at least 6 bytes
// when the input has them).
Compression detect_compression(std::span<const char> first_bytes);

// "gzip", "xz", "bzip2", "zstd", or "none".
const char* compression_name(Compression compression);

// `raw` read through the decompressor of `compression`; `raw` must start at
// the compressed data's first byte.
std::unique_ptr<InputSource> decompressing_input(std::unique_ptr<InputSource> raw, Compression compression,
                                                 std::uint64_t limit);

// A file name without its compression suffix (.gz, .xz, .bz2, .zst), so that
// a compressed copy of a file goes by the same name: "f.cnf.xz" -> "f.cnf".
std::string_view name_without_compression_suffix(std::string_view name);

}  // namespace host
