#pragma once

// A signed-in feed with the conversation screen's host: conversation models on the fixture server's "dev" VM and the
// host a screen is made with. The models a test made go before the services do.

#include <QtWidgets/QWidget>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "HomeFeedServerSupport.h"

namespace feedtest {

class ChannelScreenFixture : public HomeFeedFixture {
 protected:
  void SetUp() override {
    signIn({"a"}, "a");
    feed = makeModel("a");
    feed->environment().followStreams = false;
    streams = feed->vmStreamManager();
  }
  void TearDown() override {
    // A send runs to its end even when its screen and model go (its failure still reaches its caller): the sends
    // still under way end here, while the test's services and clock live, not in a later test.
    settle([&] {
      return std::none_of(made.begin(), made.end(), [](const auto& m) { return m->delivery().sendInFlight.peek().has_value(); });
    });
    made.clear();
    vs.runUntilIdle();
  }
  // A model of the "dev" VM reached at `agentURL` (none: no agent).
  std::shared_ptr<orvek::ChannelViewModel> channelModelAt(std::optional<std::string> agentURL,
                                                          std::optional<std::string> conversation,
                                                          bool startsNew = false) {
    auto model = orvek::ChannelViewModel::make("dev", std::move(agentURL), feed->api(), feed->syncEngine(),
                                               std::move(conversation), startsNew, services);
    made.push_back(model);
    return model;
  }
  orvek::ChannelViewHost host() {
    orvek::ChannelViewHost h;
    h.services = &services;
    h.vmStreamManager = streams;
    h.router = &commands;
    h.dismissedUpgradeCallouts = dismissed;
    return h;
  }
  static bool shown(QWidget& root, const char* name) {
    auto* widget = root.findChild<QWidget*>(QString::fromUtf8(name));
    return widget && widget->isVisible();
  }

  std::unique_ptr<orvek::HomeFeedModel> feed;
  std::shared_ptr<orvek::VMStreamManager> streams;
  std::shared_ptr<std::set<std::string>> dismissed = std::make_shared<std::set<std::string>>();
  std::vector<std::shared_ptr<orvek::ChannelViewModel>> made;
};

}  // namespace feedtest
