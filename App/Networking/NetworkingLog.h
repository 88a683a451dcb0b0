#pragma once

// The log that caught failures of the app's networking go to ("networking"), when a part has no log of its own:
//
//   } catch (...) {
//     platform::rethrowIfCancelled();
//     platform::logCaughtFailure(networkingLog(), "fetchModels");
//     co_return std::nullopt;
//   }

#include "Platform/Cancellation.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"

namespace orvek {

const platform::Logger& networkingLog();

}  // namespace orvek
