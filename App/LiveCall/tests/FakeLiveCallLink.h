#pragma once

// A call's link to the agent for tests: keeps the instruction streams it handed out (a test yields into them), every
// batch of posted events and the number of ends.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "App/LiveCall/LiveCallController.h"

namespace livecalltest {

struct FakeLink : orvek::LiveCallLink {
  std::vector<platform::AsyncChannel<orvek::LiveInstructionRecord>::Producer> streams;
  std::vector<std::vector<std::string>> posts;
  int ends = 0;
  platform::AsyncChannel<orvek::LiveInstructionRecord> instructions(std::optional<std::int64_t>) override {
    platform::AsyncChannel<orvek::LiveInstructionRecord> channel;
    streams.push_back(channel.producer());
    return channel;
  }
  QCoro::Task<void> postEvents(std::vector<std::string> events) override {
    posts.push_back(std::move(events));
    co_return;
  }
  QCoro::Task<void> end() override {
    ++ends;
    co_return;
  }
  bool isTransportFailure(const std::exception_ptr&) const override { return false; }
};

}  // namespace livecalltest
