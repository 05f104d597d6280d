#include "host/results/summary_csv.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/model/host_error.hpp"
#include "host/model/whole_file.hpp"

namespace host {

void check_csv_target(const std::string& path, const char* option) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) throw HostError(std::string(option) + " " + path + ": is a folder");
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const std::string where = folder.empty() ? "." : folder.string();
  if (::access(where.c_str(), W_OK) != 0) {
    throw HostError(std::string(option) + " " + path + ": cannot write into " + where + ": " + std::strerror(errno));
  }
  WholeFile probe(path);
}

void write_summary_csv(const std::vector<RunFacts>& runs, bool with_times, GroupBy group_by, const std::string& path) {
  WholeFile(path).commit(format_summary_csv(summarize(runs, group_by), with_times, group_by));
}

}  // namespace host
