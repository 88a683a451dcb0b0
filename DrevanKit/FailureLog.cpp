/*
 * Builds each log on its first use and hands out that same object afterwards.
 */
#include "DrevanKit/FailureLog.h"

namespace DrevanKit {

const platform::Logger& storeLog() {
  static const platform::Logger log("store");
  return log;
}

const platform::Logger& clientLog() {
  static const platform::Logger log("client");
  return log;
}

}  // namespace DrevanKit
