#include "host/batch/isolation.hpp"

#include <string>

#include "host/model/host_error.hpp"
#include "host/model/printable_text.hpp"

namespace host {

const char* isolation_name(Isolation isolation) { return isolation == Isolation::worker ? "worker" : "run"; }

Isolation parse_isolation(std::string_view name) {
  if (name == "run") return Isolation::run;
  if (name == "worker") return Isolation::worker;
  throw HostError("unknown isolation \"" + printable_text(std::string(name)) + "\" (run or worker)");
}

Isolation batch_isolation(Isolation asked, const CallOptions& call) {
  return call.rss_limit_bytes ? Isolation::run : asked;
}

}  // namespace host
