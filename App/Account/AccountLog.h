#pragma once

// The log that caught failures of the account screens go to ("account").

#include "Platform/Cancellation.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"

namespace orvek {

const platform::Logger& accountLog();

}  // namespace orvek
