/*
 * Hands out one process-wide logger, built on the first call.
 */
#include "App/Networking/NetworkingLog.h"

namespace orvek {

const platform::Logger& networkingLog() {
  static const platform::Logger log("networking");
  return log;
}

}  // namespace orvek
