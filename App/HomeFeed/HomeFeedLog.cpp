/*
 * Hands out one logger, built on the first call and shared afterwards.
 */
#include "App/HomeFeed/HomeFeedLog.h"

namespace orvek {

const platform::Logger& homeFeedLog() {
  static const platform::Logger log("feed");
  return log;
}

}  // namespace orvek
