/*
 * Plays a scripted live call to the callbacks in place of a real connection. After start gets an
 * acceptable answer from the exchange, it emits the started event and launches runScript on the
 * main executor, which sends events and audio levels between timed pauses. Closing or cancelling
 * makes the next pause result false, which ends the script. Set onEvent before start, since emit
 * drops events while it is unset.
 */
#include "App/LiveCall/FixtureLiveTransport.h"

#include <cmath>

#include "Platform/MainQueue.h"
#include "Platform/Text.h"

namespace orvek {

std::shared_ptr<FixtureLiveTransport> FixtureLiveTransport::create() {
  return std::shared_ptr<FixtureLiveTransport>(new FixtureLiveTransport());
}

FixtureLiveTransport::~FixtureLiveTransport() = default;

void FixtureLiveTransport::emit(const char* json) {
  const std::string bytes(json);
  const auto event = LiveInboundEvent::decode(bytes);
  if (!event || !onEvent) return;
  onEvent(*event, bytes);
}

// Cancellation becomes a false result instead of an exception, so the script can leave by a plain
// return.
QCoro::Task<bool> FixtureLiveTransport::pause(double milliseconds, platform::CancellationToken token) {
  try {
    co_await platform::sleep(platform::seconds(milliseconds / 1000.0), token);
  } catch (const platform::CancellationError&) {
  }
  co_return !token.isCancelled() && !closed_;
}

QCoro::Task<void> FixtureLiveTransport::start(Exchange exchange, platform::CancellationToken token) {
  auto self = shared_from_this();
  const std::string answer = co_await exchange(offer);
  // A session description in SDP opens with its version line, "v=0"; nothing else in the answer is
  // checked.
  if (!answer.starts_with("v=0")) throw LiveCallTransportError("Bad fixture answer");
  // A cancel during the exchange stops here, before any event is emitted or the script starts.
  token.throwIfCancelled();
  emit(startedEvent);
  script_ = platform::TaskHandle<>::startOn(platform::mainExecutor(),
                                            [weak = weak_from_this()](platform::CancellationToken t) {
                                              return runScript(weak, std::move(t));
                                            });
}

QCoro::Task<void> FixtureLiveTransport::runScript(std::weak_ptr<FixtureLiveTransport> weak,
                                                  platform::CancellationToken token) {
  // From here the script itself keeps the transport alive, until a pause returns false.
  auto self = weak.lock();
  if (!self) co_return;
  auto levels = [&](double input, double output) {
    if (self->onLevels) self->onLevels(LiveAudioLevels{input, output});
  };
  if (!co_await self->pause(300, token)) co_return;
  self->emit(greetingEvent);
  // 34 steps of 150 ms make about 5.1 seconds of output level between 0.1 and 0.3.
  for (int i = 0; i < 34; ++i) {
    if (!co_await self->pause(150, token)) co_return;
    levels(0, 0.2 + 0.1 * std::sin(static_cast<double>(i)));
  }
  levels(0.3, 0);
  if (!co_await self->pause(1500, token)) co_return;
  self->emit(requestEvent);
  self->emit(delegationEvent);
  double angle = 0;
  for (;;) {
    if (!co_await self->pause(150, token)) co_return;
    angle += 0.6;
    // muted_ is read on each turn, so muting shows within about 150 ms. Unmuted, the input level
    // swings between 0.05 and 0.55.
    levels(self->muted_ ? 0 : 0.3 + 0.25 * std::sin(angle), 0);
  }
}

void FixtureLiveTransport::send(const std::string& bytes) {
  if (closed_) throw LiveCallTransportError("Live session is not connected");
  if (onLog) onLog("Live heard: " + platform::repairedUtf8(bytes));
}

// Any choice other than the receiver ends up as the speaker.
void FixtureLiveTransport::pickRoute(const LiveRouteChoice& choice) {
  route_ = std::holds_alternative<LiveRouteChoice::Receiver>(choice.value) ? LiveAudioRoute::receiver()
                                                                            : LiveAudioRoute::speaker();
  if (onRouteChange) onRouteChange(route_, {});
}

void FixtureLiveTransport::close() {
  closed_ = true;
  script_.cancel();
}

}  // namespace orvek
