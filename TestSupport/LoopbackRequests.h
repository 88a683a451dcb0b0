// Picking out the requests a loopback server received.
#pragma once

#include <string_view>
#include <vector>

#include "TestSupport/LoopbackHttpServer.h"

namespace testsupport {

// The requests of one method and path (without query), in arrival order.
inline std::vector<RecordedRequest> requestsFor(const LoopbackHttpServer& server, std::string_view method,
                                                std::string_view path) {
  std::vector<RecordedRequest> out;
  for (auto& r : server.requests()) {
    if (r.method == method && r.path == path) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace testsupport
