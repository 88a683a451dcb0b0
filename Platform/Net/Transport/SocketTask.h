#pragma once

// The WebSocket tasks of the network module (NetworkTransport::webSocketTask). Not for other modules.

#include "Platform/Net/UrlSession.h"
#include "Platform/Net/WebSocketTask.h"

#include <memory>

namespace platform::urldetail {

std::shared_ptr<WebSocketTask> makeSocketTask(UrlRequest request, std::shared_ptr<WebSocketTaskDelegate> delegate,
                                              const UrlSessionConfiguration& configuration,
                                              std::shared_ptr<UrlSession::Registry> registry, Executor& executor);
// The tasks' WebSockets that still exist.
int liveSocketCount();

}  // namespace platform::urldetail
