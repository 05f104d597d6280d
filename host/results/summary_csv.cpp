#include "host/results/summary_csv.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/model/host_error.hpp"

namespace host {

void check_csv_target(const std::string& path, const char* option) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) throw HostError(std::string(option) + " " + path + ": is a folder");
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const std::string where = folder.empty() ? "." : folder.string();
  if (::access(where.c_str(), W_OK) != 0) {
    throw HostError(std::string(option) + " " + path + ": cannot write into " + where + ": " + std::strerror(errno));
  }
}

void write_summary_csv(const std::vector<RunFacts>& runs, bool with_times, GroupBy group_by, const std::string& path) {
  std::ofstream csv(path, std::ios::binary | std::ios::trunc);
  csv << format_summary_csv(summarize(runs, group_by), with_times, group_by);
  csv.close();
  if (!csv) throw HostError(path + ": cannot write the CSV summary");
}

}  // namespace host
