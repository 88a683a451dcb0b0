// The serialized sender: one frame at a time per socket, a fresh chain for each socket, and failures of replaced
// sockets kept quiet.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "App/VoiceMode/RealtimeWebSocketSender.h"
#include "Platform/VirtualScheduler.h"

namespace {

// A socket whose sends complete only when the test says so.
class HeldSocket final : public platform::WebSocketTask {
 public:
  std::uint64_t taskIdentifier() const override { return 1; }
  const platform::UrlRequest& originalRequest() const override { return request_; }
  State state() const override { return State::running; }
  void resume() override {}
  void send(platform::WebSocketMessage message, Completion completion) override {
    sent.push_back(message.string());
    completions.push_back(std::move(completion));
  }
  void receive(std::function<void(ReceiveResult)>) override {}
  void sendPing(Completion) override {}
  void cancel(int, QByteArray) override {}
  int closeCode() const override { return 0; }
  QByteArray closeReason() const override { return {}; }

  // Completes the oldest outstanding send.
  void complete(std::optional<platform::UrlError> error = std::nullopt) {
    auto completion = std::move(completions.front());
    completions.pop_front();
    if (completion) completion(std::move(error));
  }

  std::vector<std::string> sent;
  std::deque<Completion> completions;

 protected:
  std::uint64_t enqueueReceive(std::function<void(ReceiveResult)>) override { return 0; }
  bool withdrawReceive(std::uint64_t) override { return false; }
  void requeueFront(platform::WebSocketMessage) override {}

 private:
  platform::UrlRequest request_;
};

class SenderTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  std::vector<std::string> warnings;
  std::shared_ptr<orvek::RealtimeWebSocketSender> sender =
      std::make_shared<orvek::RealtimeWebSocketSender>([this](std::string line) { warnings.push_back(line); });
};

TEST_F(SenderTest, FramesGoOutInOrderEachAfterThePreviousCompleted) {
  sender->send("dropped", "x");  // no socket yet: dropped silently
  auto socket = std::make_shared<HeldSocket>();
  sender->attach(socket);
  sender->send("one", "a");
  sender->send("two", "b");
  sender->send("three", "c");
  EXPECT_EQ(socket->sent, std::vector<std::string>{"one"});
  socket->complete();
  EXPECT_EQ(socket->sent, (std::vector<std::string>{"one", "two"}));
  // A failed frame on the current socket: one warning with its label, and the chain goes on.
  socket->complete(platform::UrlError(platform::UrlErrorCode::networkConnectionLost));
  EXPECT_EQ(socket->sent, (std::vector<std::string>{"one", "two", "three"}));
  socket->complete();
  vs.pump();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "send error (b): " +
                             platform::UrlError(platform::UrlErrorCode::networkConnectionLost).description());
  EXPECT_TRUE(vs.pump() == 0);
}

TEST_F(SenderTest, ANewSocketStartsAFreshChainAndOldFailuresStayQuiet) {
  auto old = std::make_shared<HeldSocket>();
  sender->attach(old);
  sender->send("session.update", "session.update");
  sender->send("queued for old", "input_audio_buffer.append");
  auto fresh = std::make_shared<HeldSocket>();
  sender->attach(fresh);
  sender->send("for fresh", "session.update");
  // The fresh socket's frame does not wait for the old socket's pending send.
  EXPECT_EQ(fresh->sent, std::vector<std::string>{"for fresh"});
  // Frames queued before the switch still go to the old socket; their failures log nothing.
  old->complete(platform::UrlError(platform::UrlErrorCode::cancelled));
  EXPECT_EQ(old->sent, (std::vector<std::string>{"session.update", "queued for old"}));
  old->complete(platform::UrlError(platform::UrlErrorCode::cancelled));
  sender->detach();
  sender->send("after detach", "x");
  fresh->complete(platform::UrlError(platform::UrlErrorCode::cancelled));
  vs.pump();
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(fresh->sent, std::vector<std::string>{"for fresh"});
}

}  // namespace
