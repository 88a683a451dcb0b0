#pragma once

// The log that caught failures of the home feed go to ("feed"):
//
//   } catch (...) {
//     platform::rethrowIfCancelled();
//     platform::logCaughtFailure(homeFeedLog(), "renameConversation");
//     renameError.set(text);
//   }

#include "Platform/Cancellation.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"

namespace orvek {

const platform::Logger& homeFeedLog();

}  // namespace orvek
