// The form a batch keeps its runs apart in when its command does not say
// (--isolate of bench, demo and replay; isolation.hpp).  The help texts name
// it from here, so they cannot disagree with what runs.
#pragma once

#include "host/batch/isolation.hpp"

namespace host {

constexpr Isolation kDefaultIsolation = Isolation::run;

}  // namespace host
