#pragma once

// How fixture answers travel: event-stream framing, the network delay, the VM stream's alpha pusher and the header
// sets of the answer kinds. The answer methods themselves (respond, respondText, afterNetworkDelay, failTimedOut,
// startVMStream, startConversationStream) are members of UITestFixtureURLProtocol and live in FixtureResponses.cpp.
//
// Deferred work (delayed answers, heartbeats, pushes) runs on the fixture event-stream queue
// (UITestFixtureURLProtocol::eventQueue()) through the scheduler of the request's backend, so tests drive it on the
// virtual clock.

#include <QtCore/QByteArray>

#include <functional>
#include <string_view>

#include <boost/json/object.hpp>

#include "App/Fixtures/FixtureBackend.h"
#include "Platform/Clock.h"
#include "Platform/Net/UrlRequest.h"

namespace platform {
class UserDefaults;
}

namespace orvek {

class FixtureEnv;

// The interval between heartbeats of an open event stream.
inline constexpr double kFixtureHeartbeatInterval = 5.0;
// The delay before the third frame of a conversation stream.
inline constexpr double kFixtureLateFrameDelay = 0.2;
// The network delay when "UITest.NetworkDelay" is absent.
inline constexpr double kFixtureDefaultNetworkDelay = 3.0;

namespace UITestFixtureData {

// One event-stream frame: "data: ", the object as compact JSON with sorted keys, then a blank line.
QByteArray sseDataFrame(const boost::json::object& frame);
// data: {"heartbeat":true} and a blank line.
const QByteArray& heartbeatFrame();

}  // namespace UITestFixtureData

namespace fixture {

// "UITest.NetworkDelay" read now: its value in seconds when present (a value that is no number reads as 0), else
// three seconds.
platform::Duration networkDelay(const platform::UserDefaults& defaults);

// Header sets of the answer kinds.
platform::UrlHeaders jsonHeaders();
platform::UrlHeaders textHeaders();
platform::UrlHeaders vmStreamHeaders();
platform::UrlHeaders conversationStreamHeaders();

// Gives the message-to-user chat scenario the alpha stream through which it pushes its live replies.
void handOffMessageUserChatStream(const FixtureEnv& env, StreamPusher pusher);

}  // namespace fixture
}  // namespace orvek
