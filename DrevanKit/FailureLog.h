#pragma once

// The logs that caught failures of the kit go to. A cache operation that fails answers its fallback (an empty read,
// an unchanged row) and says so in the "store" log; a request or stream step of the client that fails without
// reaching its caller says so in the "client" log.
//
//   } catch (...) {
//     platform::logCaughtFailure(storeLog(), "fetchFirstSeenAt");
//     return std::nullopt;
//   }

#include "Platform/Failure.h"
#include "Platform/Logging.h"

namespace DrevanKit {

const platform::Logger& storeLog();
const platform::Logger& clientLog();

}  // namespace DrevanKit
