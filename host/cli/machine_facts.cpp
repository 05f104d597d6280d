#include "host/cli/machine_facts.hpp"

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/model/input_source.hpp"

namespace cli {
namespace {

// The kernel writes /proc/cpuinfo a processor at a time as it is read (each
// costing tens of microseconds, for the clock it samples): it is read in
// small pieces, and no further than the first "model name" line.
constexpr std::size_t kCpuinfoPiece = 1024;
// The first processor's lines come first; no kernel puts its model further.
constexpr int kCpuinfoLines = 64;

// The lines of an input, read a small piece at a time as they are asked for.
class PieceLines {
 public:
  explicit PieceLines(host::InputSource& input) : input_(input) {}

  // The next line, without its line feed (valid until the next call); false
  // at the end.
  bool next(std::string_view& line) {
    for (;;) {
      const std::size_t end = text_.find('\n', start_);
      if (end != std::string::npos || at_end_) {
        if (end == std::string::npos && start_ == text_.size()) return false;
        const std::size_t stop = end == std::string::npos ? text_.size() : end;
        line = std::string_view(text_).substr(start_, stop - start_);
        start_ = end == std::string::npos ? stop : end + 1;
        return true;
      }
      text_.erase(0, start_);
      start_ = 0;
      const std::size_t held = text_.size();
      text_.resize(held + kCpuinfoPiece);
      const std::size_t got = input_.read(std::span<char>(text_.data() + held, kCpuinfoPiece));
      text_.resize(held + got);
      at_end_ = got == 0;
    }
  }

 private:
  host::InputSource& input_;
  std::string text_;
  std::size_t start_ = 0;
  bool at_end_ = false;
};

std::optional<std::string> cpu_model() {
  try {
    const std::unique_ptr<host::InputSource> input = host::open_input("/proc/cpuinfo");
    PieceLines lines(*input);
    std::string_view line;
    // The first processor's; a machine of mixed cores names its first.
    for (int read = 0; read < kCpuinfoLines && lines.next(line); ++read) {
      if (!line.starts_with("model name")) continue;
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      const std::size_t start = line.find_first_not_of(" \t", colon + 1);
      if (start == std::string_view::npos) return std::nullopt;
      return std::string(line.substr(start));
    }
  } catch (const host::InputError&) {
    // No such file: no model to name.
  }
  return std::nullopt;
}

nlohmann::ordered_json read_machine_keys() {
  nlohmann::ordered_json keys;
  const auto model = cpu_model();
  keys["cpu_model"] = model ? nlohmann::ordered_json(*model) : nlohmann::ordered_json(nullptr);
  utsname names{};
  keys["kernel_release"] =
      ::uname(&names) == 0 ? nlohmann::ordered_json(std::string(names.release)) : nlohmann::ordered_json(nullptr);
  struct sysinfo info {};
  keys["memory_total_bytes"] = ::sysinfo(&info) == 0
                                   ? nlohmann::ordered_json(static_cast<std::uint64_t>(info.totalram) * info.mem_unit)
                                   : nlohmann::ordered_json(nullptr);
  return keys;
}

}  // namespace

const nlohmann::ordered_json& machine_keys() {
  static const nlohmann::ordered_json keys = read_machine_keys();
  return keys;
}

}  // namespace cli
