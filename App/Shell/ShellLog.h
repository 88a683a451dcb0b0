#pragma once

// The log that caught failures of the window shell, its routing and its app-level objects go to ("shell").

#include "Platform/Cancellation.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"

namespace orvek {

const platform::Logger& shellLog();

}  // namespace orvek
