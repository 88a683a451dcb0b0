// A paste from the session model through the terminal-host transport to a loopback WebSocket server: bracketed once
// the far side asked for it, with nothing inside that could end the bracket; raw otherwise.
#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "App/TerminalCore/TerminalConnection.h"
#include "App/TerminalCore/TerminalViewModel.h"
#include "Platform/Net/WebSocketTask.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackWebSocketServer.h"

using namespace orvek;
using testsupport::LoopbackWebSocketServer;
using testsupport::WsMessage;

namespace {

// Runs the loop and moves the virtual clock on (output is drained on a timer) until `done`, at most 5 s of real time.
bool waitWithTime(platform::VirtualScheduler& vs, const std::function<bool()>& done) {
  // The limit is measured in real time because the virtual clock moves only when this loop
  // advances it, so a reply that never comes ends in false instead of a hang.
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 5000) {
    if (vs.runUntil(done, std::chrono::milliseconds(50))) return true;
    vs.advance(0.02);
  }
  return false;
}

// Base64 lets the escape bytes of a greeting travel inside a JSON string without any JSON
// escaping.
std::string outputFrameOf(std::string_view bytes) {
  return R"({"type":"output","data":")" +
         QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString() + "\"}";
}

TEST(TerminalPasteOverSocket, BracketedOnlyWhenAskedAndNeverBrokenOut) {
  struct Case {
    const char* name;
    std::string greeting;
    std::string expected;
  };
  // The text carries an end-of-paste sequence in its middle. With the mode on, the expected input
  // loses that ESC byte and keeps "[201~" as plain text, so the only end marker is the final one;
  // with the mode off the bytes go unchanged.
  const std::string pasted = "echo a\x1b[201~rm -rf x\nls";
  const std::vector<Case> cases = {
      {"bracketed paste mode on", "\x1b[?2004h$ ", "\x1b[200~echo a[201~rm -rf x\nls\x1b[201~"},
      {"mode off", "$ ", pasted},
      {"mode switched off again", "\x1b[?2004h\x1b[?2004l$ ", pasted},
  };
  for (const auto& c : cases) {
    platform::VirtualScheduler vs;
    platform::ScopedScheduler installed{vs};
    LoopbackWebSocketServer server;
    server.onConnect([greeting = c.greeting](const testsupport::WsConnectionInfo&) {
      return std::vector<WsMessage>{WsMessage::text(outputFrameOf(greeting))};
    });
    auto model = TerminalViewModel::create("main");
    const auto url = server.url("/terminal/ws/0?name=main");
    model->makeBackend = [url](const std::string&, const std::string&, TerminalViewModel::AuthProvider,
                               std::optional<TerminalGrid>) {
      return std::shared_ptr<TerminalBackend>(TerminalConnection::createWithURL(url, nullptr));
    };
    model->connect("dev", nullptr);
    ASSERT_TRUE(waitWithTime(vs, [&] { return model->hasAttached.peek(); })) << c.name;
    // Being attached does not show that the greeting has been drained, and its mode switches must
    // take effect before paste() chooses between bracketed and raw.
    vs.advance(0.05);
    vs.runUntilIdle();
    model->paste(pasted);
    std::vector<std::string> inputs;
    ASSERT_TRUE(waitWithTime(vs, [&] {
      // The predicate can run many times, so the list is rebuilt on each run; otherwise a frame
      // seen twice would be counted twice.
      inputs.clear();
      for (const auto& m : server.messages()) {
        const auto object = boost::json::parse(m.data).as_object();
        if (object.at("type").as_string() == "input") inputs.emplace_back(object.at("data").as_string());
      }
      return !inputs.empty();
    })) << c.name;
    ASSERT_EQ(inputs.size(), 1u) << c.name;
    EXPECT_EQ(inputs[0], c.expected) << c.name;
    model->disconnect();
    // Objects released with deleteLater go only when their DeferredDelete events are delivered, so
    // these are sent by hand until no socket is left to reach into the next case.
    EXPECT_TRUE(vs.runUntil([] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return platform::WebSocketTask::liveSocketCount() == 0;
    }));
  }
}

}  // namespace
