// Every exit status sat-host ends with, in one place.  A command returns its
// status; the tool's main returns it.  A run's own end is mirrored as if the
// module had run in the tool: fuel exhaustion, a refused allocation, a killed
// call, a signal.
#pragma once

#include "brenmar/module_abi.h"

namespace host {

// The command did its work: a call that returned (whatever it recorded), a
// solution or certificate that holds, a replay that agrees, a whole batch.
inline constexpr int kSuccessStatus = 0;

// The answer is no, or the work is incomplete: verify's solution or
// certificate does not hold, a replayed run disagrees, report finds runs of
// the batch missing (or no line at all); also an error no other status names.
inline constexpr int kFailureStatus = 1;

// A usage error or a bad input file: nothing is run.
inline constexpr int kUsageStatus = 2;

// verify --certificate and replay: nothing disagrees, but a re-run was
// stopped by the checker's own --timeout and proves nothing either way.
inline constexpr int kNotCheckedStatus = 3;

// solve --format competition with a model that satisfies every clause, as SAT
// solvers exit (otherwise kSuccessStatus, with s UNKNOWN).
inline constexpr int kCompetitionSatisfiableStatus = 10;

// A write failed, in any command: a result line, a file written whole,
// standard output (a full disk, a file size limit, a closed pipe); EX_IOERR
// of sysexits.
inline constexpr int kWriteFailedStatus = 74;

// A refused allocation ended the call's process (--on-alloc-failure exit).
inline constexpr int kAllocFailureExitStatus = 86;

// The fuel budget ran out: the module printed its runtime signature and
// ended its process with this status (the module's boundary defines it).
inline constexpr int kFuelExhaustedStatus = BRENMAR_FUEL_EXHAUSTED_STATUS;

// The call's wall-clock limit (--timeout) was up and its process was killed.
inline constexpr int kTimedOutStatus = 124;

// A signal ended the call's process (a crash), or stopped a batch or a
// replay (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP): 128 + the
// signal's number, as a shell reports it.
inline constexpr int kSignalStatusBase = 128;
constexpr int signal_status(int signal_number) { return kSignalStatusBase + signal_number; }

}  // namespace host
