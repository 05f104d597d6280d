#include "host/results/compare_figures.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "host/model/run_result.hpp"

namespace host {
namespace {

// The ratios of `figure` between batch b and the first over the rows both solved.
template <typename Get>
RatioFigures ratios(const Comparison& comparison, std::size_t b, Get figure) {
  RatioFigures result;
  std::vector<double> values;
  for (const JoinedRow& row : comparison.rows) {
    const ComparedRun* first = row.runs[0];
    const ComparedRun* other = row.runs[b];
    if (first == nullptr || other == nullptr || !first->facts.solved || !other->facts.solved) continue;
    const std::optional<double> a = figure(*first);
    const std::optional<double> x = figure(*other);
    if (!a || !x) continue;
    if (*a <= 0 || *x <= 0) {
      ++result.zeros;
      continue;
    }
    values.push_back(*x / *a);
  }
  result.pairs = values.size();
  if (values.empty()) {
    result.median.why_not = result.geometric_mean.why_not = "no run that both solved has the figure";
    return result;
  }
  std::sort(values.begin(), values.end());
  result.median.value = values[(values.size() - 1) / 2];
  double logs = 0;
  for (const double value : values) logs += std::log(value);
  result.geometric_mean.value = std::exp(logs / static_cast<double>(values.size()));
  return result;
}

std::optional<double> fuel_of(const ComparedRun& run) {
  if (!run.raw_fuel_used) return std::nullopt;
  return static_cast<double>(*run.raw_fuel_used);
}

std::optional<double> cpu_of(const ComparedRun& run) { return run.facts.cpu_seconds; }

Figure par2_fuel(const Comparison& comparison, std::size_t b, std::optional<std::int64_t> budget) {
  if (!comparison.batches[b].metered) return {std::nullopt, "not metered"};
  if (!budget) return {std::nullopt, "no line records its fuel budget"};
  if (*budget == kDefaultFuelBudget) {
    return {std::nullopt, "the largest fuel budget is the default, 2^62, which no run is meant to reach"};
  }
  double total = 0;
  std::uint64_t runs = 0;
  for (const ComparedRun& run : comparison.batches[b].runs) {
    ++runs;
    // A solved run the clock ended has no fuel figure: it counts the budget.
    total += run.facts.solved ? static_cast<double>(run.raw_fuel_used.value_or(*budget))
                              : 2.0 * static_cast<double>(*budget);
  }
  return {total / static_cast<double>(runs), {}};
}

Figure par2_cpu(const Comparison& comparison, std::size_t b, std::optional<double> limit) {
  if (!limit) return {std::nullopt, "no line records a time or CPU limit"};
  double total = 0;
  std::uint64_t unknown = 0;
  for (const ComparedRun& run : comparison.batches[b].runs) {
    if (!run.facts.solved) {
      total += 2.0 * *limit;
    } else if (run.facts.cpu_seconds) {
      total += *run.facts.cpu_seconds;
    } else {
      ++unknown;
    }
  }
  if (unknown > 0) return {std::nullopt, fmt::format("{} solved runs have no CPU seconds", unknown)};
  return {total / static_cast<double>(comparison.batches[b].runs.size()), {}};
}

}  // namespace

ComparisonFigures compare_figures(const Comparison& comparison) {
  ComparisonFigures figures;
  for (const ComparedBatch& batch : comparison.batches) {
    for (const ComparedRun& run : batch.runs) {
      if (run.fuel_budget) {
        figures.fuel_penalty_budget = std::max(figures.fuel_penalty_budget.value_or(0), *run.fuel_budget);
      }
      for (const auto& limit : {run.time_limit_seconds, run.cpu_limit_seconds}) {
        if (limit && *limit > 0)
          figures.time_penalty_seconds = std::max(figures.time_penalty_seconds.value_or(0), *limit);
      }
    }
  }
  for (std::size_t b = 0; b < comparison.batches.size(); ++b) {
    BatchFigures batch;
    batch.runs = comparison.batches[b].runs.size();
    for (const ComparedRun& run : comparison.batches[b].runs) batch.solved += run.facts.solved ? 1 : 0;
    batch.par2_fuel = par2_fuel(comparison, b, figures.fuel_penalty_budget);
    batch.par2_cpu = par2_cpu(comparison, b, figures.time_penalty_seconds);
    if (b > 0) {
      if (comparison.batches[0].metered && comparison.batches[b].metered) {
        batch.fuel_ratio = ratios(comparison, b, fuel_of);
      } else {
        batch.fuel_ratio.median.why_not = batch.fuel_ratio.geometric_mean.why_not = "not metered";
      }
      batch.cpu_ratio = ratios(comparison, b, cpu_of);
    }
    figures.batches.push_back(std::move(batch));
  }
  std::map<std::vector<bool>, std::uint64_t> sets;
  for (const JoinedRow& row : comparison.rows) {
    std::vector<bool> solved_by;
    for (const ComparedRun* run : row.runs) solved_by.push_back(run != nullptr && run->facts.solved);
    ++sets[solved_by];
  }
  for (const auto& [solved_by, rows] : sets) figures.solved_sets.push_back({solved_by, rows});
  // Most batches first; among sets of as many, the one of the earlier batch.
  std::sort(figures.solved_sets.begin(), figures.solved_sets.end(), [](const SolvedSet& a, const SolvedSet& b) {
    const auto solvers = [](const SolvedSet& set) {
      return std::count(set.solved_by.begin(), set.solved_by.end(), true);
    };
    if (solvers(a) != solvers(b)) return solvers(a) > solvers(b);
    return a.solved_by > b.solved_by;
  });
  return figures;
}

std::string solved_set_name(const Comparison& comparison, const std::vector<bool>& solved_by) {
  std::vector<std::string> names;
  for (std::size_t b = 0; b < solved_by.size(); ++b) {
    if (solved_by[b]) names.push_back(comparison.batches[b].label);
  }
  if (names.empty()) return "none";
  if (names.size() == solved_by.size()) return solved_by.size() == 2 ? "both" : "all";
  if (names.size() == 1) return names.front() + " only";
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  }
  return text;
}

}  // namespace host
