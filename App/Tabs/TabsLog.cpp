#include "App/Tabs/TabsLog.h"

namespace orvek {

const platform::Logger& tabsLog() {
  static const platform::Logger log("tabs");
  return log;
}

}  // namespace orvek
