#include "host/batch/batch_files.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "host/batch/folder_listing.hpp"
#include "host/model/compressed_input.hpp"
#include "host/model/host_error.hpp"
#include "host/model/input_source.hpp"

namespace host {
namespace {

namespace fs = std::filesystem;

bool has_extension(const fs::path& path, std::string_view extension) {
  const std::string name = path.filename().string();
  const std::string_view plain = name_without_compression_suffix(name);
  return plain.size() > extension.size() && plain.ends_with(extension);
}

// The matching files of a folder by their names below it, sorted; with
// `recursive` false, how many matching files its subfolders hold besides.
std::vector<std::string> folder_names(const std::string& folder, std::string_view extension, bool recursive,
                                      std::size_t& left_out, std::vector<SkippedEntry>* skipped) {
  std::vector<std::string> names;
  std::error_code error;
  // Symbolic links to folders are not followed: a link back up would loop.
  fs::recursive_directory_iterator entries(folder, error);
  if (error) throw HostError(folder + ": cannot read the folder: " + error.message());
  for (auto entry = fs::begin(entries); entry != fs::end(entries); entry.increment(error)) {
    if (error) throw HostError(folder + ": cannot read the folder: " + error.message());
    if (!has_extension(entry->path(), extension)) continue;
    if (entry.depth() > 0 && !recursive) {
      std::error_code kind_error;
      if (entry->is_regular_file(kind_error)) ++left_out;
      continue;
    }
    // Each entry is judged on its own: a bad one is named, an odd one listed.
    if (auto odd = judge_entry(*entry)) {
      if (skipped != nullptr) skipped->push_back(std::move(*odd));
      continue;
    }
    names.push_back(entry->path().lexically_relative(folder).string());
  }
  if (error) throw HostError(folder + ": cannot read the folder: " + error.message());
  std::sort(names.begin(), names.end());
  return names;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The folder or list a file came from, as an absolute path, for telling
// origins apart; a list stands for itself without its extension.
fs::path origin_root(const FileSource& source) {
  const fs::path absolute = fs::absolute(source.path).lexically_normal();
  switch (source.kind) {
    case FileSource::Kind::file:
      return absolute.parent_path();
    case FileSource::Kind::list:
      return fs::path(absolute).replace_extension();
    case FileSource::Kind::folder:
      break;
  }
  // "dir/" names the folder dir, not an empty last component.
  return absolute.has_filename() ? absolute : absolute.parent_path();
}

// The last `parts` components of `root` ("/" for the root folder itself).
std::string last_components(const fs::path& root, std::size_t parts) {
  std::vector<fs::path> components;
  for (const fs::path& part : root.relative_path()) components.push_back(part);
  if (components.empty()) return "/";
  const std::size_t from = components.size() > parts ? components.size() - parts : 0;
  fs::path shown;
  for (std::size_t i = from; i < components.size(); ++i) shown /= components[i];
  return shown.string();
}

// Short names for distinct roots: the last component, lengthened until no
// two roots share one.
std::map<fs::path, std::string> short_origins(const std::set<fs::path>& roots) {
  std::map<fs::path, std::size_t> parts;
  for (const fs::path& root : roots) parts[root] = 1;
  for (bool clash = true; clash;) {
    clash = false;
    std::map<std::string, std::vector<fs::path>> by_name;
    for (const auto& [root, count] : parts) by_name[last_components(root, count)].push_back(root);
    for (const auto& [name, sharing] : by_name) {
      if (sharing.size() < 2) continue;
      for (const fs::path& root : sharing) {
        const std::size_t depth = static_cast<std::size_t>(std::distance(root.begin(), root.end()));
        if (parts[root] < depth) {
          ++parts[root];
          clash = true;
        }
      }
    }
  }
  std::map<fs::path, std::string> names;
  for (const auto& [root, count] : parts) names[root] = last_components(root, count);
  return names;
}

}  // namespace

std::vector<std::string> list_entries(const std::string& text, const std::string& list) {
  std::vector<std::string> entries;
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    while (!line.empty() && blank(line.back())) line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    line.erase(0, first);
    if (std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
      throw HostError(fmt::format("{}:{}: a control character in the file name", list, number));
    }
    entries.push_back(std::move(line));
  }
  return entries;
}

std::vector<BatchFile> gather_batch_files(const std::vector<FileSource>& sources, std::string_view extension,
                                          std::vector<SkippedEntry>* skipped) {
  std::vector<std::pair<BatchFile, fs::path>> gathered;  // each file with its origin's root
  std::set<fs::path> folders;
  for (const FileSource& source : sources) {
    const fs::path root = origin_root(source);
    if (source.kind == FileSource::Kind::file) {
      gathered.push_back({{source.path, fs::path(source.path).filename().string(), ""}, root});
    } else if (source.kind == FileSource::Kind::list) {
      const std::string text = read_whole_input(source.path);
      const fs::path base = fs::path(source.path).parent_path();
      const std::vector<std::string> entries = list_entries(text, source.path);
      if (entries.empty()) throw HostError(source.path + ": the list names no file");
      for (const std::string& entry : entries) {
        const fs::path listed(entry);
        if (listed.is_absolute()) {
          gathered.push_back({{entry, listed.filename().string(), ""}, root});
        } else {
          gathered.push_back({{(base / listed).string(), listed.lexically_normal().string(), ""}, root});
        }
      }
    } else {
      if (!folders.insert(root).second) throw HostError(source.path + ": the folder is given twice");
      std::size_t left_out = 0;
      const std::vector<std::string> names = folder_names(source.path, extension, source.recursive, left_out, skipped);
      if (names.empty()) {
        throw HostError(fmt::format(
            "{}: no file ending in {} (or {}.gz, .xz, .bz2, .zst){}", source.path, extension, extension,
            left_out > 0 ? fmt::format("; its subfolders hold {}: --recursive runs them", left_out) : std::string()));
      }
      if (left_out > 0) {
        std::fprintf(stderr, "sat-host: %s: %zu file(s) in subfolders left out (--recursive runs them)\n",
                     source.path.c_str(), left_out);
      }
      for (const std::string& name : names)
        gathered.push_back({{(fs::path(source.path) / name).string(), name, ""}, root});
    }
  }
  std::set<fs::path> roots;
  for (const auto& [file, root] : gathered) roots.insert(root);
  const std::map<fs::path, std::string> origins = short_origins(roots);
  std::vector<BatchFile> files;
  std::map<std::string, std::string> by_name;  // name -> the path that has it
  for (auto& [file, root] : gathered) {
    const auto [found, added] = by_name.emplace(file.name, file.path);
    if (!added && found->second == file.path) throw HostError(file.path + ": the file is given twice");
    if (!added) {
      throw HostError(fmt::format(
          "{} and {} have the same name {} in the batch; a run's seed derives from the name, so each must be "
          "unique: rename one, or run them as batches of their own",
          found->second, file.path, file.name));
    }
    file.origin = origins.at(root);
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace host
