#include "host/cli/jobs_option.hpp"

#include "host/batch/cpu_allowance.hpp"
#include "host/cli/integer_option.hpp"

namespace cli {

void add_jobs_option(CLI::App& command, JobsOption& jobs) {
  jobs.option = add_integer_option<unsigned>(command, "--jobs,-j", jobs.given,
                                             "Worker processes at once (default: the CPUs this process may run on, "
                                             "lowered by a CPU quota of its cgroup)",
                                             1, kMaxJobs)
                    ->type_name("J");
}

ChosenJobs chosen_jobs(const JobsOption& jobs) {
  if (jobs.option != nullptr && jobs.option->count() > 0) return {jobs.given, "--jobs"};
  const host::DefaultJobs chosen = host::default_jobs_here();
  return {chosen.jobs, "default: " + chosen.reason};
}

}  // namespace cli
