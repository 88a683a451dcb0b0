#pragma once

// The logs that caught failures of the sign-in module go to: the account manager's ("AuthManager") and the session
// store's ("AccountSessionStore").

#include "Platform/Cancellation.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"

namespace orvek {

const platform::Logger& authLog();
const platform::Logger& sessionStoreLog();

}  // namespace orvek
