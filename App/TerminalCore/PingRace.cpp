/*
 * Turns two callbacks, the pong and a delayed main-queue call, into one awaited answer; both share
 * ownership of the race, so the loser can still call it afterwards.
 */
#include "App/TerminalCore/PingRace.h"

#include "Platform/MainQueue.h"
#include "Platform/Net/WebSocketTask.h"

namespace orvek {

QCoro::Task<bool> PingRace::race(std::shared_ptr<platform::WebSocketTask> task, platform::Duration timeout) {
  auto race = std::make_shared<PingRace>();
  task->sendPing([race](std::optional<platform::UrlError> error) { race->resolve(!error.has_value()); });
  platform::postToMainAfter(timeout, [race] { race->resolve(false); });
  co_return co_await race->wait();
}

}  // namespace orvek
