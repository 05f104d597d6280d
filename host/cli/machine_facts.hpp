// The machine a run ran on, as benchmarking tools keep it beside each
// result: the CPU model, the kernel release and the total memory.  They
// describe a run; they never enter a batch's identity or a certificate.
//
//   cpu_model           the "model name" of /proc/cpuinfo (null when it
//                       has none, as on some AArch64 kernels),
//   kernel_release      uname's release, as 6.1.0-18-amd64,
//   memory_total_bytes  the machine's physical memory (sysinfo).
#pragma once

#include <nlohmann/json.hpp>

namespace cli {

// The keys above, read once per process.
const nlohmann::ordered_json& machine_keys();

}  // namespace cli
