// One event-stream loop per watched VM: connect, hand every frame to the coordinator, report the connection's state,
// reconnect with back-off, restart a silent connection, and let the application restart every stream at once.

#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/DrevanClientInternal.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "DrevanKit/Store.h"
#include "Platform/Failure.h"
#include "Platform/Scheduler.h"

namespace DrevanKit {

struct DrevanClient::LoopInputs {
  std::string vmName;
  std::string baseURL;
  StateCallback onState;
  std::shared_ptr<StreamCoordinator> coordinator;
  std::shared_ptr<DrevanAPI> api;
  std::shared_ptr<Store> store;
  std::shared_ptr<VMStreamKicker> kicker;
  std::shared_ptr<VMStreamBox> box;
  platform::Duration stallTimeout;

  void report(const VMStreamState& state) const {
    if (onState) onState(state);
  }
};

namespace {

bool isInterruption(const std::exception_ptr& error, VMStreamInterruption::Kind kind) {
  const auto* interruption = platform::exceptionAs<VMStreamInterruption>(error);
  return interruption && interruption->kind() == kind;
}

// A frame with a part that is applied apart from the conversation writes: a list patch, or read marks.
bool hasListOrReadParts(const StreamFrame& f) {
  return f.conversationListPatch || f.conversationReads || f.conversationRead || f.conversationUnread;
}

// 2, 4, 8, 16, 30, 30, ... seconds for the n-th consecutive failure (n from 1).
double backOffSeconds(int n) {
  const int exponent = std::clamp(n, 0, 5);
  return std::min(static_cast<double>(1 << exponent), 30.0);
}

}  // namespace

void DrevanClient::runVMStream(const std::string& vmName, const std::string& baseURL, StateCallback onState) {
  {
    std::lock_guard lock(vmStreams_->lock);
    if (vmStreams_->loops.count(vmName)) return;
  }
  auto in = std::make_shared<LoopInputs>();
  in->vmName = vmName;
  in->baseURL = baseURL;
  in->onState = std::move(onState);
  in->coordinator = coordinator_;
  in->api = api_;
  in->store = store_;
  in->kicker = std::make_shared<VMStreamKicker>();
  in->box = vmStreams_;
  in->stallTimeout = platform::seconds(kStallTimeoutSeconds);
  auto task = platform::TaskHandle<>::startOn(*streamExecutor_,
                                              [in](platform::CancellationToken token) { return runLoop(in, token); });
  std::lock_guard lock(vmStreams_->lock);
  if (auto it = vmStreams_->loops.find(vmName); it != vmStreams_->loops.end()) it->second.first.cancel();
  vmStreams_->loops[vmName] = {task, in->kicker};
  auto& started = vmStreams_->started;
  started.erase(std::remove_if(started.begin(), started.end(), [](const auto& t) { return t.isFinished(); }),
                started.end());
  started.push_back(task);
}

void DrevanClient::stopVMStream(const std::string& vmName) {
  std::lock_guard lock(vmStreams_->lock);
  auto it = vmStreams_->loops.find(vmName);
  if (it == vmStreams_->loops.end()) return;
  it->second.first.cancel();
  vmStreams_->loops.erase(it);
}

void DrevanClient::stopAllVMStreams() {
  std::lock_guard lock(vmStreams_->lock);
  for (auto& [name, entry] : vmStreams_->loops) entry.first.cancel();
  vmStreams_->loops.clear();
}

QCoro::Task<void> DrevanClient::cancelAllVMStreams() {
  stopAllVMStreams();
  co_return;
}

void DrevanClient::restartAllVMStreams() {
  std::vector<std::shared_ptr<VMStreamKicker>> kickers;
  {
    std::lock_guard lock(vmStreams_->lock);
    for (auto& [name, entry] : vmStreams_->loops) kickers.push_back(entry.second);
  }
  for (const auto& kicker : kickers) kicker->kick(VMStreamInterruption::restarted());
}

bool DrevanClient::hasVMStream(const std::string& vmName) const {
  std::lock_guard lock(vmStreams_->lock);
  return vmStreams_->loops.count(vmName) > 0;
}

QCoro::Task<void> DrevanClient::runLoop(std::shared_ptr<LoopInputs> in, Token token) {
  const std::string& vm = in->vmName;
  auto& coordinator = *in->coordinator;
  int failures = 0;
  bool terminal = false;

  while (!token.isCancelled()) {
    in->report(VMStreamState::connecting());
    const auto listHash = co_await coordinator.listHash(vm);
    // Frames of this connection are written only while the cache has not been wiped since it opened.
    const std::int64_t generation = in->store->wipeGeneration();

    // A frame that does not decode leaves a mark on the conversation it names, so its next catch-up fetches it.
    auto onUndecodable = [coordinator = in->coordinator, vm](const std::optional<std::string>& conversationID) {
      if (conversationID) coordinator->noteUndecodedFrame(*conversationID, vm);
    };
    auto guard = std::make_unique<StreamStallGuard>(
        in->api->eventStream(in->baseURL, listHash, std::nullopt, {}, std::move(onUndecodable)), in->stallTimeout);
    in->kicker->arm([interrupt = guard->interrupt()](const VMStreamInterruption& why) {
      interrupt(std::make_exception_ptr(why));
    });
    int attempts = failures;
    bool gotFrame = false;
    bool resync = false;
    std::exception_ptr error;
    // Conversation frames are queued for the coordinator's writes and not waited for: the next frame is read while
    // the ones before it are being written. A failed write ends the connection with its error.
    auto writes = coordinator.openStreamWrites(vm, generation, [interrupt = guard->interrupt()](std::exception_ptr e) {
      interrupt(std::move(e));
    });
    try {
      while (true) {
        std::optional<StreamFrame> frame = co_await guard->stream().next(token);
        if (!frame) break;
        // Such parts are applied after every conversation frame before them.
        if (hasListOrReadParts(*frame)) {
          auto flushed = co_await coordinator.flushStreamWrites(writes);
          if (flushed.failure) std::rethrow_exception(flushed.failure);
        }
        if (frame->conversationListPatch) {
          if (co_await coordinator.applyListPatch(*frame->conversationListPatch, vm, generation, in->baseURL)) {
            resync = true;
            break;
          }
        }
        if (!gotFrame) {
          if (listHash && !frame->conversationListPatch) co_await coordinator.markLiveIfMirrored(vm);
          bool firstEver = false;
          {
            std::lock_guard lock(in->box->lock);
            firstEver = in->box->everConnected.insert(vm).second;
          }
          in->report(firstEver ? VMStreamState::connected() : VMStreamState::resumed());
        }
        if (frame->conversationReads) co_await coordinator.applyReads(*frame->conversationReads, vm, generation);
        if (frame->conversationRead) co_await coordinator.applyReadReceipt(*frame->conversationRead, vm, generation);
        if (frame->conversationUnread) {
          co_await coordinator.applyUnreadMark(*frame->conversationUnread, vm, generation);
        }
        if (frame->conversationID && !frame->conversationID->empty()) {
          coordinator.queueStreamFrame(writes, std::move(*frame));
        }
        gotFrame = true;
        attempts = 0;
      }
    } catch (const platform::CancellationError&) {
    } catch (...) {
      error = std::current_exception();
    }
    // The connection's frames still queued are written before it is reported down (or dropped after a failed write,
    // whose error is the connection's).
    auto flushed = co_await coordinator.flushStreamWrites(writes);
    if (flushed.failure && !error && !token.isCancelled()) error = flushed.failure;
    in->kicker->disarm();
    guard.reset();
    co_await coordinator.removeLive(vm);
    if (token.isCancelled()) break;
    if (resync) {
      failures = 0;
      continue;
    }

    std::optional<std::string> kind;
    if (error) kind = StreamCoordinator::errorKind(error);
    if (auto code = StreamCoordinator::terminalStatusCode(kind)) {
      in->report(*code == 404 ? VMStreamState::unsupported() : VMStreamState::terminated(kind));
      terminal = true;
      break;
    }
    in->report(VMStreamState::disconnected(kind));

    const bool restarted = isInterruption(error, VMStreamInterruption::Kind::restarted);
    const bool stalled = isInterruption(error, VMStreamInterruption::Kind::stalled);
    if (restarted || (stalled && gotFrame)) {
      failures = 0;
      continue;
    }

    const int n = attempts < 1'000'000 ? attempts + 1 : attempts;
    failures = n;
    auto sleepToken = token.makeChild();
    if (in->kicker->armUnlessPending([sleepToken](const VMStreamInterruption&) { sleepToken.cancel(); })) {
      sleepToken.cancel();
    }
    try {
      co_await platform::sleep(platform::seconds(backOffSeconds(n)), sleepToken);
    } catch (const platform::CancellationError&) {
    }
    in->kicker->disarm();
  }

  co_await coordinator.removeLive(vm);
  if (!terminal && token.isCancelled()) in->report(VMStreamState::disconnected());
}

}  // namespace DrevanKit
