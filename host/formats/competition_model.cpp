#include <fmt/core.h>

#include "host/formats/competition_model.hpp"

#include <charconv>

namespace host {
namespace {

constexpr std::size_t kMaxLineWidth = 80;

// Counting '\r' as blank lets trim drop the end of a CRLF line.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The kind letter of a line: 'c', 's' or 'v' when the line starts with it and
// a blank (or is that letter alone), else 0.
char kind_of(std::string_view line) {
  if (line.empty()) return 0;
  const char first = line.front();
  if (first != 'c' && first != 's' && first != 'v') return 0;
  // `v` and `v 1` give 'v', while `v1` gives 0.
  return line.size() == 1 || is_blank(line[1]) ? first : 0;
}

}  // namespace

bool looks_like_competition_model(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    if (!line.empty()) return kind_of(line) != 0;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

CompetitionModel parse_competition_model(std::string_view text, std::string_view source) {
  CompetitionModel model;
  bool ended = false;
  std::uint64_t number = 0;
  const auto fail = [&](const std::string& what) {
    throw CompetitionModelError(fmt::format("{}:{}: {}", source, number, what));
  };
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    const char kind = kind_of(line);
    if (kind == 'c') continue;
    if (kind == 0) fail("expected a line starting with c, s or v");
    if (kind == 's') {
      if (model.status) fail("a second s line");
      if (model.has_values) fail("the s line comes after v lines");
      const std::string_view word = trim(line.substr(1));
      if (word.empty()) fail("an s line without a status");
      model.status = std::string(word);
      continue;
    }
    if (ended) fail("a v line after the ending 0");
    model.has_values = true;
    std::string_view rest = line.substr(1);
    while (true) {
      rest = trim(rest);
      if (rest.empty()) break;
      std::size_t stop = 0;
      while (stop < rest.size() && !is_blank(rest[stop])) ++stop;
      const std::string_view token = rest.substr(0, stop);
      rest.remove_prefix(stop);
      if (ended) fail("a literal after the ending 0: " + std::string(token));
      std::int64_t literal = 0;
      const auto [at, error] = std::from_chars(token.data(), token.data() + token.size(), literal);
      if (error != std::errc() || at != token.data() + token.size() || literal < INT32_MIN || literal > INT32_MAX) {
        fail("not a literal (a signed 32-bit integer): " + std::string(token));
      }
      if (literal == 0) {
        ended = true;
        continue;
      }
      const std::uint64_t variable =
          literal < 0 ? static_cast<std::uint64_t>(-literal) : static_cast<std::uint64_t>(literal);
      if (model.variables.size() < variable) model.variables.resize(variable, kUnassigned);
      if (model.variables[variable - 1] != kUnassigned) fail(fmt::format("variable {} is given twice", variable));
      model.variables[variable - 1] = literal > 0 ? 1 : 0;
    }
  }
  if (model.has_values && !ended) {
    throw CompetitionModelError(std::string(source) + ": the v lines do not end with 0");
  }
  return model;
}

void write_competition_value_lines(std::span<const std::uint8_t> variables,
                                   const std::function<void(std::string_view)>& write) {
  // Handed over a line at a time: a model of 10^9 variables is some 11 GB of text.
  std::string line = "v";
  const auto add = [&](const std::string& word) {
    if (line.size() + 1 + word.size() > kMaxLineWidth) {
      line += '\n';
      write(line);
      line = "v";
    }
    line += ' ' + word;
  };
  for (std::size_t i = 0; i < variables.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    add(variables[i] != 0 ? number : "-" + number);
  }
  add("0");
  write(line + '\n');
}

std::string competition_value_lines(std::span<const std::uint8_t> variables) {
  std::string text;
  write_competition_value_lines(variables, [&text](std::string_view line) { text += line; });
  return text;
}

}  // namespace host
