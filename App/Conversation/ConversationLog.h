#pragma once

// The log that caught failures of the conversation screens go to ("conversation"):
//
//   } catch (...) {
//     platform::rethrowIfCancelled();
//     platform::logCaughtFailure(conversationLog(), "forkAt");
//     setError("Couldn’t fork conversation: " + text);
//   }

#include "Platform/Cancellation.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"

namespace orvek {

const platform::Logger& conversationLog();

}  // namespace orvek
