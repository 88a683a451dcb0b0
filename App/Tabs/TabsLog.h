#pragma once

// The log that caught failures of the tab pages go to ("tabs").

#include "Platform/Cancellation.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"

namespace orvek {

const platform::Logger& tabsLog();

}  // namespace orvek
