#include "host/results/plot.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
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

#include <fmt/format.h>

#include "host/model/input_source.hpp"
#include "host/model/whole_file.hpp"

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
std::string file_argument(const std::string& path) { return !path.empty() && path.front() == '/' ? path : "./" + path; }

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
  WholeFile probe(path);
}

WilsonInterval wilson_interval(std::uint64_t solved, std::uint64_t runs) {
  if (runs == 0) return {0, 1};
  constexpr double z = 1.959963984540054;  // the 97.5th percentile of the normal distribution
  const double n = static_cast<double>(runs);
  const double p = static_cast<double>(solved) / n;
  const double scale = 1 + z * z / n;
  const double center = (p + z * z / (2 * n)) / scale;
  const double half = z * std::sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / scale;
  return {std::max(0.0, center - half), std::min(1.0, center + half)};
}

namespace {

// The picture's terminal line.
std::string terminal_line(ImageFormat format, int height) {
  const std::string size = fmt::format("size 960,{}", height);
  return format == ImageFormat::png ? "set terminal pngcairo " + size + " enhanced font 'sans,10'\n"
                                    : "set terminal svg " + size + " enhanced font 'sans,10' background rgb 'white'\n";
}

// "20 seeds per point", or "12-20 seeds per point" when the points differ.
std::string seeds_per_point(const std::vector<const TrackSummary*>& rows) {
  std::uint64_t fewest = UINT64_MAX, most = 0;
  for (const TrackSummary* row : rows) {
    fewest = std::min(fewest, row->runs);
    most = std::max(most, row->runs);
  }
  const std::string count = fewest == most ? fmt::format("{}", most) : fmt::format("{}-{}", fewest, most);
  return count + (most == 1 ? " seed per point" : " seeds per point");
}

}  // namespace

PlotInput plot_input(const std::vector<TrackSummary>& summary, const std::string& path) {
  const ImageFormat format = format_of(path);
  // One data block per number of variables, points in ratio order (the
  // summary's order); blocks are separated by two blank lines, gnuplot's
  // "index".  '?' marks a missing median fuel.  The first three columns are
  // ratio, solved fraction and median fuel; the Wilson interval's bounds and
  // the number of runs follow.
  std::map<std::uint64_t, std::vector<const TrackSummary*>> series;
  for (const TrackSummary& row : summary) {
    if (row.shape && row.shape->num_variables != 0) series[row.shape->num_variables].push_back(&row);
  }
  if (series.empty()) throw HostError("nothing to plot: no run has a clauses-per-variable ratio");

  PlotInput input;
  bool any_fuel = false;
  for (const auto& [num_variables, rows] : series) {
    input.data += fmt::format("# num_variables={}: ratio solved_fraction median_fuel wilson_low wilson_high runs\n",
                              num_variables);
    for (const TrackSummary* row : rows) {
      const WilsonInterval interval = wilson_interval(row->solved, row->runs);
      input.data +=
          fmt::format("{:.3f} {:.6f} ", row->shape->clauses_to_variables_permille / 1000.0, row->solved_fraction());
      input.data += row->median_fuel && *row->median_fuel > 0 ? fmt::format("{}", *row->median_fuel) : "?";
      input.data += fmt::format(" {:.6f} {:.6f} {}\n", interval.low, interval.high, row->runs);
      any_fuel = any_fuel || (row->median_fuel && *row->median_fuel > 0);
    }
    input.data += "\n\n";
  }

  // Two panels sharing the ratio axis: the solved fraction with its 95 %
  // interval above, the median fuel (logarithmic) below.  A fixed left
  // margin and keys of the same entries (whose right margin gnuplot sizes to
  // fit, so that no entry is cut or covers the frame) keep the two x axes
  // aligned.
  std::string& script = input.script;
  script += terminal_line(format, any_fuel ? 800 : 520);
  script += "set output ARG1\n";
  script += "set datafile missing '?'\n";
  script += "set grid\n";
  script += "set lmargin 12\n";
  script += "set key outside right top vertical\n";
  script += "set offsets graph 0.02, graph 0.02, 0, 0\n";
  if (any_fuel) script += "set multiplot layout 2,1 title 'Random 3-SAT against clauses per variable'\n";
  script +=
      any_fuel
          ? "set title 'solved fraction (bars: 95 % Wilson interval)'\n"
          : "set title 'Random 3-SAT: solved fraction against clauses per variable (bars: 95 % Wilson interval)'\n";
  script += "set ylabel 'solved fraction'\n";
  script += "set yrange [0:1.05]\n";
  script += any_fuel ? "set format x ''\nunset xlabel\n" : "set xlabel 'clauses per variable'\n";
  // One plot command, a line per number of variables, drawn `with` as said.
  const auto plot_series = [&](const std::string& with) {
    script += "plot";
    int index = 0;
    for (const auto& [num_variables, rows] : series) {
      const std::string block = fmt::format("ARG2 index {}", index);
      const std::string color = fmt::format("lc {}", index + 1);
      const std::string title = fmt::format("n={}, {}", num_variables, seeds_per_point(rows));
      script += index == 0 ? " " : ", \\\n     ";
      script += block + " using " + with + " " + color + " title '" + title + "'";
      ++index;
    }
    script += "\n";
  };
  plot_series("1:2:4:5 with yerrorlines pt 7");
  if (any_fuel) {
    script += "set title 'median fuel used'\n";
    script += "set ylabel 'median fuel used'\n";
    script += "set autoscale y\n";
    script += "set logscale y\n";
    script += "set format y '10^{%L}'\n";
    script += "set format x '%g'\n";
    script += "set xlabel 'clauses per variable'\n";
    plot_series("1:3 with linespoints pt 5");
    script += "unset multiplot\n";
  }
  return input;
}

namespace {

// The longest key title that goes beside the frames; longer ones go below.
constexpr std::size_t kKeyBesideTitle = 40;

// One line of a cactus plot: its key title and the costs of its solved runs,
// sorted, so that the k-th point says that k runs were solved at that cost
// or less.
struct CactusLine {
  std::string title;
  std::vector<double> costs;
};

// The data blocks of one panel, one per line: "runs_solved cost" rows after
// a header row that gnuplot's `columnheader` reads as the key title (a
// quoted data string, with the quote itself replaced).  A line without a
// solved run is a single point at 0 runs and the `floor` cost, so that it
// keeps its key entry.
std::string cactus_blocks(const std::vector<CactusLine>& lines, const char* cost, double floor) {
  std::string data;
  for (const CactusLine& line : lines) {
    std::string title = line.title;
    std::replace(title.begin(), title.end(), '"', '\'');
    data += fmt::format("# runs_solved {}\n\"{}\" \"{}\"\n", cost, title, title);
    for (std::size_t k = 0; k < line.costs.size(); ++k) data += fmt::format("{} {}\n", k + 1, line.costs[k]);
    if (line.costs.empty()) data += fmt::format("0 {}\n", floor);
    data += "\n\n";
  }
  return data;
}

std::string cactus_plot_command(std::size_t first_block, std::size_t lines) {
  std::string command = "plot";
  for (std::size_t i = 0; i < lines; ++i) {
    command += i == 0 ? " " : ", \\\n     ";
    command += fmt::format("ARG2 index {} using 1:2 with linespoints pt 7 ps 0.6 lw 2 lc {} title columnheader(1)",
                           first_block + i, i + 1);
  }
  return command + "\n";
}

}  // namespace

PlotInput cactus_input(const std::vector<RunFacts>& runs, GroupBy group_by, const std::string& path) {
  const ImageFormat format = format_of(path);
  // The groups in the summary's order (the command line's), each with the
  // fuel and the CPU time of its solved runs.
  std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> costs;
  bool any_solved = false;
  bool any_cpu = false;
  for (const RunFacts& run : runs) {
    auto& [fuel, cpu] = costs[group_of(run, group_by)];
    if (!run.solved) continue;
    if (run.fuel_used && *run.fuel_used > 0) {
      fuel.push_back(static_cast<double>(*run.fuel_used));
      any_solved = true;
    }
    if (run.cpu_seconds) {
      cpu.push_back(*run.cpu_seconds);
      any_cpu = true;
    }
  }
  if (!any_solved) throw HostError("nothing to plot: no run was solved");
  std::vector<CactusLine> by_fuel, by_cpu;
  for (const TrackSummary& row : summarize(runs, group_by)) {
    auto& [fuel, cpu] = costs[row.track];
    std::sort(fuel.begin(), fuel.end());
    std::sort(cpu.begin(), cpu.end());
    const std::string title = fmt::format("{} ({}/{})", row.track, row.solved, row.runs);
    by_fuel.push_back({title, fuel});
    by_cpu.push_back({title, cpu});
  }

  // As solver competitions draw them: runs solved along x, the cost of each
  // up the y axis, one line per group, the fuel above and the CPU time below.
  // The key sits right of the frames in a margin gnuplot sizes to fit it,
  // so no name covers a line or the frame.
  PlotInput input;
  double least_fuel = 0;
  for (const CactusLine& line : by_fuel) {
    if (!line.costs.empty() && (least_fuel == 0 || line.costs.front() < least_fuel)) least_fuel = line.costs.front();
  }
  input.data = cactus_blocks(by_fuel, "fuel_used", least_fuel);
  if (any_cpu) input.data += cactus_blocks(by_cpu, "cpu_seconds", 0);
  const std::string groups = group_by_name(group_by);
  std::string& script = input.script;
  script += terminal_line(format, any_cpu ? 900 : 560);
  script += "set output ARG1\n";
  script += "set datafile missing '?'\n";
  script += "set grid\n";
  script += "set lmargin 12\n";
  script += "set offsets 0, graph 0.02, graph 0.05, 0\n";
  script += "set xrange [0:*]\n";
  // Titles longer than a margin should take (long folder names) put the key
  // below the frames instead, where it has the picture's whole width.
  std::size_t longest = 0;
  for (const CactusLine& line : by_fuel) longest = std::max(longest, line.title.size());
  script += longest <= kKeyBesideTitle ? "set key outside right top vertical noenhanced\n"
                                       : "set key outside below left vertical noenhanced\n";
  std::uint64_t most_runs = 0;
  for (const CactusLine& line : by_fuel) most_runs = std::max<std::uint64_t>(most_runs, line.costs.size());
  if (most_runs < 10) script += "set xtics 1\n";  // whole runs only
  if (any_cpu)
    script += "set multiplot layout 2,1 title 'Runs solved against their cost (one line per " + groups + ")'\n";
  script += any_cpu ? "set title 'fuel used'\n"
                    : "set title 'Runs solved against the fuel used (one line per " + groups + ")'\n";
  script += "set xlabel 'runs solved'\n";
  script += "set ylabel 'fuel used'\n";
  script += "set logscale y\n";
  script += "set format y '10^{%L}'\n";
  script += cactus_plot_command(0, by_fuel.size());
  if (any_cpu) {
    script += "set title 'CPU time (user + system)'\n";
    script += "unset logscale y\n";
    script += "set format y '%g'\n";
    script += "set yrange [0:*]\n";
    script += "set ylabel 'CPU seconds'\n";
    script += cactus_plot_command(by_fuel.size(), by_cpu.size());
    script += "unset multiplot\n";
  }
  return input;
}

void draw_batch_plot(const std::vector<RunFacts>& runs, GroupBy group_by, const std::string& path) {
  for (const RunFacts& run : runs) {
    if (run.file) {
      render_plot(cactus_input(runs, group_by, path), path);
      return;
    }
  }
  draw_plot(summarize(runs, GroupBy::track), path);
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
  // gnuplot draws into the private folder; the picture then replaces `path`
  // whole, as every other output does (through a symlink to its target, and
  // never over a device, a pipe or a folder).
  WholeFile picture(path);
  const std::string drawn = folder.file(("plot" + std::filesystem::path(path).extension().string()).c_str());
  const int status = run_gnuplot(script_path, {file_argument(drawn), file_argument(data)}, log);
  if (status != 0) {
    throw HostError(fmt::format("gnuplot failed (status {}) drawing {}: {}", status, path, read_log(log)));
  }
  std::string bytes;
  try {
    bytes = read_whole_input(drawn);
  } catch (const InputError&) {
    throw HostError("gnuplot wrote no " + path);
  }
  picture.commit(bytes);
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
