#pragma once

// The log that caught failures of the vm screens go to ("vm").

#include "Platform/Cancellation.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"

namespace orvek {

const platform::Logger& vmLog();

}  // namespace orvek
