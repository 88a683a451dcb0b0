/*
 * Hands every caller the same logger, built on the first call.
 */
#include "App/Shell/ShellLog.h"

namespace orvek {

const platform::Logger& shellLog() {
  static const platform::Logger log("shell");
  return log;
}

}  // namespace orvek
