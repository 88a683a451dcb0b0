/*
 * Builds the logger on the first call and returns that same instance afterwards.
 */
#include "App/Account/AccountLog.h"

namespace orvek {

const platform::Logger& accountLog() {
  static const platform::Logger log("account");
  return log;
}

}  // namespace orvek
