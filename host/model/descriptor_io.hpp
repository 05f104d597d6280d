// Whole transfers over a file descriptor (pipes between the tool, its
// workers and their runs; files written whole), retried across signals.
#pragma once

#include <cstddef>
#include <string_view>

namespace host {

// Writes every byte; false when the descriptor refuses (a closed pipe, a full
// disk), with errno telling why.
bool write_all(int fd, std::string_view bytes);

// Reads exactly `size` bytes; false at the end of the data or on an error.
bool read_all(int fd, void* data, std::size_t size);

}  // namespace host
