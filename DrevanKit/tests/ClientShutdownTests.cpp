// Awaitable teardown of the client: shutdown() resumes once every stream loop and background task has ended.

#include "ClientTestSupport.h"

using namespace clienttest;
using testsupport::RecordedRequest;
using testsupport::ResponseStream;

namespace {

class ClientShutdownTest : public ClientTest {
 protected:
  StateRecorder rec{vs};
  void TearDown() override { client.reset(); }
};

TEST_F(ClientShutdownTest, ShutdownEndsOpenStreamsAndPendingCatchUpsBeforeItResumes) {
  server.routeStream("GET", "/api/stream2", [](const RecordedRequest&, const std::shared_ptr<ResponseStream>& s) {
    s->sendSseHead();
    s->sendEvent(messagesFrame("c1", {messageJSON("m1", "c1", 1)}));  // and the stream stays open
  });
  seed("vm1", {conversation("c1")});
  client->runVMStream("vm1", agent(), rec.callback());
  ASSERT_TRUE(waitFor([&] { return rec.size() >= 2; }));
  ASSERT_EQ(rec.states()[1], State::connected());
  // A catch-up that waits a second on the clock before it fetches.
  coordinator()->scheduleCatchUp("c1", "vm1");
  ASSERT_TRUE(waitFor([&] { return vs.nextDeadline().has_value(); }));
  const auto requestsBefore = server.requestCount();

  run(client->shutdown());

  EXPECT_FALSE(client->hasVMStream("vm1"));
  // Nothing the client started holds the coordinator any more: its last reference goes with the client, on this
  // thread, and destroying the client waits for nothing.
  EXPECT_EQ(coordinator().use_count(), 1);
  vs.advance(5);
  EXPECT_EQ(server.requestCount(), requestsBefore);  // the cancelled catch-up never fetched
  client.reset();
}

TEST_F(ClientShutdownTest, ShutdownWithNothingRunningResumesAtOnce) {
  run(client->shutdown());
  EXPECT_EQ(coordinator().use_count(), 1);
  // A second shutdown is harmless.
  run(client->shutdown());
}

}  // namespace
