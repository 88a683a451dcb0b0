/*
 * Carries a call's events to the agent and the agent's instructions back, in two coroutine paths
 * that share active_. forward queues events and flush hands the whole queue to one postBatch at a
 * time, while readInstructions passes the records of the stream to apply. Both paths check active_
 * again after a pause, because stop can run while they are suspended. Whichever path ends the call
 * does so through stop and then endCall, so the host is told once.
 */
#include "AppCore/LiveCallRelay.h"

#include <algorithm>

#include "Platform/Failure.h"
#include "Platform/ErrorText.h"
#include "Platform/Json.h"
#include "Platform/MainQueue.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

platform::Duration milliseconds(std::int64_t ms) { return platform::seconds(static_cast<double>(ms) / 1000.0); }

}  // namespace

std::shared_ptr<LiveCallRelay> LiveCallRelay::create(std::shared_ptr<LiveCallLink> link, Host host) {
  // The constructor is private, so make_shared cannot reach it. Shared ownership is required
  // because start and flush use weak_from_this.
  return std::shared_ptr<LiveCallRelay>(new LiveCallRelay(std::move(link), std::move(host)));
}

LiveCallRelay::LiveCallRelay(std::shared_ptr<LiveCallLink> link, Host host)
    : link_(std::move(link)), host_(std::move(host)) {}

LiveCallRelay::~LiveCallRelay() { reader_.cancel(); }

std::string LiveCallRelay::eventType(std::string_view bytes) {
  const auto value = platform::tryParseJson(bytes);
  if (!value || !value->is_object()) return "?";
  const auto* type = value->as_object().if_contains("type");
  if (!type || !type->is_string()) return "?";
  return std::string(type->as_string());
}

bool LiveCallRelay::isForwarded(std::string_view type) {
  return type == "session.input_transcript.delta" || type == "session.output_transcript.delta" ||
         type == "session.delegation.created" || type == "session.closed";
}

void LiveCallRelay::log(const std::string& line) {
  if (host_.log) host_.log(line);
}

void LiveCallRelay::endCall(const std::string& message) {
  if (host_.endCall) host_.endCall(message);
}

QCoro::Task<void> LiveCallRelay::pause(platform::Duration duration) {
  if (host_.pause) {
    co_await host_.pause(duration);
    co_return;
  }
  // Cancellation is swallowed, so callers must look at active_ after a pause. The token is the
  // reader's, so cancelling the reader also cuts short a pause between POST attempts.
  try {
    co_await platform::sleep(duration, reader_.token());
  } catch (const platform::CancellationError&) {
  }
}

void LiveCallRelay::start() {
  reader_ = platform::TaskHandle<>::startOn(
      platform::mainExecutor(), [weak = weak_from_this()](platform::CancellationToken token) -> QCoro::Task<void> {
        return readInstructions(weak, std::move(token));
      });
}

// While a POST is out, events only collect: if B and C arrive during the POST of A, they go out
// together in the next one.
void LiveCallRelay::forward(std::string bytes) {
  if (!active_) return;
  if (!isForwarded(eventType(bytes))) return;
  queue_.push_back(std::move(bytes));
  if (!posting_) flush();
}

void LiveCallRelay::flush() {
  if (!active_ || queue_.empty()) return;
  // Set before the task starts, so that a forward in between queues its event and doesn't open a
  // second POST.
  posting_ = true;
  std::vector<std::string> batch;
  batch.swap(queue_);
  platform::TaskHandle<>::startOn(platform::mainExecutor(),
                                  [weak = weak_from_this(), batch = std::move(batch)]() mutable -> QCoro::Task<void> {
                                    return postBatch(weak, std::move(batch));
                                  });
}

QCoro::Task<void> LiveCallRelay::postBatch(std::weak_ptr<LiveCallRelay> weak, std::vector<std::string> batch) {
  auto self = weak.lock();
  if (!self) co_return;
  std::exception_ptr failure;
  try {
    co_await self->postWithRetries(std::move(batch));
  } catch (...) {
    failure = std::current_exception();
  }
  // The order matters: batchFailed leaves the relay stopped, so the flush below sends nothing
  // more. posting_ is cleared before flush, which sets it again if events are waiting.
  if (failure) self->batchFailed(failure);
  self->posting_ = false;
  self->flush();
}

// Pauses grow by 500 ms up to the 5000 ms cap. The budget is checked before a pause: ten of them
// make 27500 ms, so an eleventh is still allowed and brings the sum to 32500, after which the next
// failure is rethrown. Time spent in the POSTs themselves is not counted.
QCoro::Task<void> LiveCallRelay::postWithRetries(std::vector<std::string> batch) {
  std::int64_t waitedMs = 0;
  std::int64_t attempts = 0;
  for (;;) {
    // Kept outside the handler because co_await is not allowed inside a catch block, and the retry
    // has to pause.
    std::exception_ptr failure;
    try {
      co_await link_->postEvents(batch);
      co_return;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!link_->isTransportFailure(failure) || !active_ || waitedMs >= retryBudgetMs) std::rethrow_exception(failure);
    log("events POST failed, retrying: " + platform::errorText(failure));
    const std::int64_t delay = std::min(delayStepMs * (attempts + 1), delayCapMs);
    co_await pause(milliseconds(delay));
    waitedMs += delay;
    // Stopped during the pause: batchFailed logs this but, with active_ false, doesn't call
    // endCall.
    if (!active_) throw platform::CancellationError();
    ++attempts;
  }
}

void LiveCallRelay::batchFailed(const std::exception_ptr& error) {
  std::string endText;
  try {
    std::rethrow_exception(error);
  } catch (const LiveCallNotFound&) {
    log("events POST: call not found");
    endText = std::string(lostConnectionText);
  } catch (...) {
    if (link_->isTransportFailure(error)) {
      log("events POST gave up: " + platform::errorText(error));
      endText = std::string(lostConnectionText);
    } else {
      log("events POST failed: " + platform::errorText(error));
      endText = platform::errorText(error);
    }
  }
  if (!active_) return;
  stop();
  endCall(endText);
}

// Holds a strong reference while it runs, so the relay stays alive until this loop returns. A
// stream that ends normally is reopened just like a dropped one, with no limit on attempts, and a
// received record sets the next delay back to 500 ms.
QCoro::Task<void> LiveCallRelay::readInstructions(std::weak_ptr<LiveCallRelay> weak, platform::CancellationToken token) {
  auto self = weak.lock();
  if (!self) co_return;
  int reconnects = 0;
  for (;;) {
    std::exception_ptr failure;
    try {
      auto stream = self->link_->instructions(self->lastInstructionID_);
      while (auto record = co_await stream.next(token)) {
        if (!self->active_) co_return;
        // Recorded before apply, so if applying throws, the reconnect asks for the records after
        // this one and doesn't repeat it.
        self->lastInstructionID_ = record->id;
        self->apply(record->instruction);
        reconnects = 0;
      }
    } catch (const platform::CancellationError&) {
      co_return;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self->active_) co_return;
    if (failure) {
      if (platform::exceptionAs<LiveCallNotFound>(failure)) {
        self->stop();
        self->endCall(std::string(lostConnectionText));
        co_return;
      }
      self->log("instruction stream dropped: " + platform::errorText(failure));
    }
    ++reconnects;
    self->log("reconnecting the instruction stream after " +
              (self->lastInstructionID_ ? std::to_string(*self->lastInstructionID_) : std::string("none")));
    co_await self->pause(milliseconds(std::min(delayStepMs * reconnects, delayCapMs)));
    if (!self->active_ || token.isCancelled()) co_return;
  }
}

void LiveCallRelay::apply(const LiveInstruction& instruction) {
  if (const auto* send = std::get_if<LiveInstruction::Send>(&instruction.value)) {
    log("instruction send " + eventType(send->bytes) + " | " + platform::repairedUtf8(send->bytes));
    // A failed send is reported to the host here; if it escaped, the reader would take it for a
    // dropped stream and reconnect.
    try {
      if (host_.send) host_.send(send->bytes);
    } catch (...) {
      if (host_.setError) host_.setError(platform::errorText(std::current_exception()));
    }
  } else if (const auto* error = std::get_if<LiveInstruction::Error>(&instruction.value)) {
    log("instruction error " + error->message.value_or("(cleared)"));
    if (host_.setError) host_.setError(error->message);
  } else if (const auto* activity = std::get_if<LiveInstruction::Activity>(&instruction.value)) {
    log(std::string("instruction activity handing_off=") + (activity->handingOff ? "true" : "false"));
    if (host_.setHandingOff) host_.setHandingOff(activity->handingOff);
  } else if (const auto* stopping = std::get_if<LiveInstruction::Stop>(&instruction.value)) {
    log("instruction stop: " + stopping->message);
    if (active_) {
      stop();
      endCall(stopping->message);
    }
  } else if (const auto* unknown = std::get_if<LiveInstruction::Unknown>(&instruction.value)) {
    log("instruction " + unknown->type + " ignored");
  }
}

// active_ falls first, so a repeated call returns at once and the session is ended a single time.
// The link's end is awaited in a task of its own, as this method is no coroutine.
void LiveCallRelay::stop() {
  if (!active_) return;
  active_ = false;
  reader_.cancel();
  platform::TaskHandle<>::startOn(platform::mainExecutor(),
                                  [link = link_]() -> QCoro::Task<void> { co_await link->end(); });
}

}  // namespace orvek
