#pragma once

// A call's transport for tests whose start waits until the call is hung up: a started call stays connecting.

#include <string>

#include "AppCore/LiveCallTransport.h"
#include "Platform/Cancellation.h"

namespace livecalltest {

struct WaitingTransport : orvek::LiveCallTransport {
  QCoro::Task<void> start(Exchange, platform::CancellationToken token) override {
    while (!token.isCancelled()) co_await platform::sleep(platform::seconds(1));
  }
  void send(const std::string&) override {}
  void setMuted(bool) override {}
  void pickRoute(const orvek::LiveRouteChoice&) override {}
  orvek::LiveAudioRoute route() const override { return orvek::LiveAudioRoute::speaker(); }
  void close() override {}
};

}  // namespace livecalltest
