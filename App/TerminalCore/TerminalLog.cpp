/*
 * Creates the logger on first use and returns that same instance afterwards.
 */
#include "App/TerminalCore/TerminalLog.h"

namespace orvek {

const platform::Logger& terminalLog() {
  static const platform::Logger log("terminal");
  return log;
}

}  // namespace orvek
