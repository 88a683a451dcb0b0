/*
 * Hands out one shared logger, built on the first call.
 */
#include "App/VM/VMLog.h"

namespace orvek {

const platform::Logger& vmLog() {
  static const platform::Logger log("vm");
  return log;
}

}  // namespace orvek
