// Whole files and JSON-lines result files, as the tool's tests read and
// write them.
#pragma once

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tests {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One parsed object per line; Json is the JSON type the test compares with.
template <class Json>
std::vector<Json> read_json_lines(const std::string& path) {
  std::vector<Json> lines;
  std::istringstream in(read_file(path));
  for (std::string text; std::getline(in, text);) lines.push_back(Json::parse(text));
  return lines;
}

}  // namespace tests
