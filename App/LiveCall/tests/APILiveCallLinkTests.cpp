// The relay's link to the agent's live session, against a loopback agent: ending a session the agent refuses to end
// still ends the call here, and the refusal is logged.

#include <gtest/gtest.h>

#include <algorithm>

#include "App/LiveCall/APILiveCallLink.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/Net.h"
#include "Platform/Logging.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"

using namespace orvek;

namespace {

// Gives the client one fixed account and token, whatever account it asks about, so the requests
// need no real sign-in.
struct LinkTokenAuth final : AuthSource {
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override { return "tok"; }
  std::optional<std::string> activeID() const override { return "acct"; }
  std::vector<std::string> accountIDs() const override { return {"acct"}; }
};

}  // namespace

TEST(APILiveCallLink, EndingASessionLogsWhatTheAgentRefused) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer agent;
  // Built from the same "c1" and "ls-1" that the link gets below; the count at the end compares
  // the whole path, so the ids must change together.
  const std::string session = "/api/conversation/c1/live-session/ls-1";
  auto api = std::make_shared<APIClient>(agent.baseUrl(), std::make_shared<LinkTokenAuth>(), std::nullopt,
                                         Net::makeServices({}));
  APILiveCallLink link(api, agent.baseUrl(), "c1", "ls-1");
  // A 200 must leave no failure line in the log and a 500 must leave one; in both cases end() has
  // to return without throwing.
  const struct {
    int status;
    bool logged;
  } cases[] = {{200, false}, {500, true}};
  for (const auto& c : cases) {
    agent.route("DELETE", session, testsupport::HttpReply::json(c.status, "{}"));
    // A new capture for each pass, so a line logged in one case can't satisfy or spoil the check
    // of another.
    platform::LogCapture capture;
    EXPECT_NO_THROW(testsupport::runTask(vs, link.end())) << c.status;
    const auto messages = capture.messages();
    const bool logged = std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
      return m.find("endLiveSession failed") != std::string::npos;
    });
    EXPECT_EQ(logged, c.logged) << c.status;
  }
  // The server outlives the loop, so its record covers both passes: one DELETE for the 200 and one
  // for the 500 make 2, and a repeated attempt after the refusal would make 3.
  const auto requests = agent.requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [&](const testsupport::RecordedRequest& r) { return r.method == "DELETE" && r.path == session; }),
            2);
}
