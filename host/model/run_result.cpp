#include "host/model/run_result.hpp"

namespace host {

const char* outcome_name(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::completed:
      return "completed";
    case RunOutcome::out_of_fuel:
      return "out_of_fuel";
    case RunOutcome::allocation_failure:
      return "allocation_failure";
    case RunOutcome::crashed:
      return "crashed";
    case RunOutcome::timed_out:
      return "timed_out";
  }
  // Reached only by a value outside the enumerators; without a default, compilers can warn of a
  // missing case.
  return "crashed";
}

const char* limit_name(RunLimit limit) {
  switch (limit) {
    case RunLimit::none:
      return nullptr;
    case RunLimit::wall:
      return "wall";
    case RunLimit::cpu:
      return "cpu";
    case RunLimit::rss:
      return "rss";
  }
  return nullptr;
}

}  // namespace host
