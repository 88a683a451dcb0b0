#pragma once

// The client's table of running VM stream loops (for the client's own source files only).

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DrevanKit/DrevanClient.h"

namespace DrevanKit {

struct DrevanClient::VMStreamBox {
  std::mutex lock;
  // VM name -> (loop task, its kicker). Removed only by the stop operations; a loop that ended by itself stays.
  std::map<std::string, std::pair<platform::TaskHandle<>, std::shared_ptr<VMStreamKicker>>> loops;
  // VMs that delivered a frame on some connection since the client was made or last wiped.
  std::set<std::string> everConnected;
  // Every loop task started and not yet seen finished, stopped ones included: the client waits for them before
  // it lets their executor go.
  std::vector<platform::TaskHandle<>> started;
};

}  // namespace DrevanKit
