#include "host/batch/plot.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string_view>
#include <vector>

#include "host/model/input_source.hpp"

extern char** environ;

namespace host {
namespace {

enum class ImageFormat { png, svg };

constexpr const char* kGnuplotMissing =
    "gnuplot is not installed (not found on PATH); install Debian's gnuplot-nox to draw plots";

// A name with its control characters shown as \xNN, for messages.
std::string printable(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      shown += c;
      continue;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    shown += escaped;
  }
  return shown;
}

// The picture's format, from the name's extension.  Names with control
// characters (a line feed, say) are refused outright: they reach gnuplot
// only as data, but no plot needs one and a terminal shows them garbled.
ImageFormat format_of(const std::string& path) {
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      throw HostError("plot file name " + printable(path) + ": contains a control character");
    }
  }
  const std::string extension = std::filesystem::path(path).extension().string();
  if (extension == ".png") return ImageFormat::png;
  if (extension == ".svg") return ImageFormat::svg;
  throw HostError("plot file " + path + ": the name must end in .png or .svg");
}

// A file name as gnuplot is given it: never inside the script, always as an
// argument (ARG1, ARG2) that the script uses as a string value.  gnuplot
// still reads a leading '|' (output) or '<' (data) as a command to run, and
// may expand a leading '~': a relative name gets "./" in front, which names
// the same file.
std::string file_argument(const std::string& path) {
  return !path.empty() && path.front() == '/' ? path : "./" + path;
}

// A private folder for the script and data, removed when done.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/sat-host-plot-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      throw HostError("cannot create a temporary folder for the plot: " + std::string(std::strerror(errno)));
    }
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  out.close();
  if (!out) throw HostError("cannot write " + path);
}

// The log gnuplot left; empty when there is none to read.
std::string read_log(const std::string& path) {
  try {
    return read_whole_input(path);
  } catch (const InputError&) {
    return {};
  }
}

// Runs `gnuplot -c script ARGUMENTS...` with standard error into `log`; its
// exit status.
int run_gnuplot(const std::string& script, const std::vector<std::string>& arguments, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> words = {"gnuplot", "-c", script};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const std::string& program = words.front();
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error == ENOENT) {
    throw GnuplotMissing(kGnuplotMissing);
  }
  if (error != 0) throw HostError("cannot start gnuplot: " + std::string(std::strerror(error)));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw HostError("cannot wait for gnuplot: " + std::string(std::strerror(errno)));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

bool gnuplot_on_path() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string folder(rest.substr(0, colon));
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/gnuplot";
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

void check_plot_name(const std::string& path) { format_of(path); }

void check_plot_target(const std::string& path) {
  check_plot_name(path);
  if (!gnuplot_on_path()) throw GnuplotMissing(kGnuplotMissing);
}

PlotInput plot_input(const std::vector<TrackSummary>& summary, const std::string& path) {
  const ImageFormat format = format_of(path);
  // One data block per number of variables, points in ratio order (the
  // summary's order); blocks are separated by two blank lines, gnuplot's
  // "index".  '?' marks a missing median fuel.
  std::map<std::uint64_t, std::vector<const TrackSummary*>> series;
  for (const TrackSummary& row : summary) {
    if (row.shape && row.shape->num_variables != 0) series[row.shape->num_variables].push_back(&row);
  }
  if (series.empty()) throw HostError("nothing to plot: no run has a clauses-per-variable ratio");

  PlotInput input;
  bool any_fuel = false;
  for (const auto& [num_variables, rows] : series) {
    input.data += "# num_variables=" + std::to_string(num_variables) + ": ratio solved_fraction median_fuel\n";
    for (const TrackSummary* row : rows) {
      char line[128];
      std::snprintf(line, sizeof line, "%.3f %.6f ", row->shape->clauses_to_variables_permille / 1000.0,
                    row->solved_fraction());
      input.data += line;
      input.data += row->median_fuel && *row->median_fuel > 0 ? std::to_string(*row->median_fuel) : "?";
      input.data += '\n';
      any_fuel = any_fuel || (row->median_fuel && *row->median_fuel > 0);
    }
    input.data += "\n\n";
  }

  std::string& script = input.script;
  script += format == ImageFormat::png ? "set terminal pngcairo size 960,600 enhanced font 'sans,10'\n"
                                       : "set terminal svg size 960,600 enhanced font 'sans,10' background rgb 'white'\n";
  script += "set output ARG1\n";
  script += "set datafile missing '?'\n";
  script += "set title 'Random 3-SAT: solved fraction and median fuel against clauses per variable'\n";
  script += "set xlabel 'clauses per variable'\n";
  script += "set ylabel 'solved fraction'\n";
  script += "set yrange [0:1.05]\n";
  script += "set ytics nomirror\n";
  script += "set grid\n";
  script += "set bmargin 6\n";
  script += "set key at screen 0.5, 0.04 center horizontal\n";
  if (any_fuel) {
    script += "set y2label 'median fuel used'\n";
    script += "set y2tics\n";
    script += "set logscale y2\n";
    script += "set format y2 '10^{%L}'\n";
  }
  script += "plot";
  int index = 0;
  for (const auto& [num_variables, rows] : series) {
    const std::string n = std::to_string(num_variables);
    const std::string color = "lc " + std::to_string(index + 1);
    script += index == 0 ? " " : ", \\\n     ";
    script += "ARG2 index " + std::to_string(index) + " using 1:2 axes x1y1 with linespoints pt 7 " + color +
              " title 'solved fraction, n=" + n + "'";
    if (any_fuel) {
      script += ", \\\n     ARG2 index " + std::to_string(index) + " using 1:3 axes x1y2 with linespoints dt 2 pt 5 " +
                color + " title 'median fuel, n=" + n + "'";
    }
    ++index;
  }
  script += "\n";
  return input;
}

void draw_plot(const std::vector<TrackSummary>& summary, const std::string& path) {
  render_plot(plot_input(summary, path), path);
}

void render_plot(const PlotInput& input, const std::string& path) {
  TemporaryFolder folder;
  const std::string data = folder.file("plot.dat");
  write_file(data, input.data);
  const std::string script_path = folder.file("plot.gp");
  write_file(script_path, input.script);
  const std::string log = folder.file("gnuplot.log");
  const int status = run_gnuplot(script_path, {file_argument(path), file_argument(data)}, log);
  if (status != 0) {
    throw HostError("gnuplot failed (status " + std::to_string(status) + ") drawing " + path + ": " + read_log(log));
  }
  if (!std::filesystem::exists(path)) throw HostError("gnuplot wrote no " + path);
}

std::string plot_svg(const std::function<PlotInput(const std::string& path)>& make_input) {
  TemporaryFolder folder;
  const std::string path = folder.file("plot.svg");
  render_plot(make_input(path), path);
  try {
    return read_whole_input(path);
  } catch (const InputError& error) {
    throw HostError("cannot read the plot gnuplot drew: " + std::string(error.what()));
  }
}

}  // namespace host
