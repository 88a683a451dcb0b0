#pragma once

// The log that caught failures of the terminal core go to ("terminal"):
//
//   } catch (...) {
//     platform::rethrowIfCancelled();
//     platform::logCaughtFailure(terminalLog(), "fetchSessions");
//     co_return std::nullopt;
//   }

#include "Platform/Cancellation.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"

namespace orvek {

const platform::Logger& terminalLog();

}  // namespace orvek
