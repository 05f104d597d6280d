// The panic error: the one error object the boundary creates, returned after a
// contained fault.  Its operations table belongs to the module, so the host's
// release of it runs (metered, counted) module code.
#pragma once

#include "brenmar/module_abi.h"

namespace module {

ErrorHandle make_panic_error();

}  // namespace module
