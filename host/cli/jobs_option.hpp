// --jobs J of the commands that run batches (bench, demo, replay): given, it
// is used as it is; absent, it is the CPUs the process may run on, lowered
// by a CPU quota of its cgroup (host/batch/cpu_allowance.hpp).
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace cli {

struct JobsOption {
  unsigned given = 1;
  CLI::Option* option = nullptr;
};

struct ChosenJobs {
  unsigned jobs = 1;
  std::string reason;  // "--jobs", or "default: " and where the number came from
};

// Registers --jobs,-j on `command`.
void add_jobs_option(CLI::App& command, JobsOption& jobs);

// The number of jobs, and why.
ChosenJobs chosen_jobs(const JobsOption& jobs);

}  // namespace cli
