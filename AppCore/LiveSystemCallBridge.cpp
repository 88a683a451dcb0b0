/*
 * Keeps the app's live call and the system's call in step, in both directions. The app's calls go
 * to the provider, and the provider's callbacks go to the optional actions. callID_ marks the
 * current call: end, systemEndedCall and systemReset clear it, after which late app requests do
 * nothing.
 */
#include "AppCore/LiveSystemCallBridge.h"

#include "Platform/ErrorText.h"

namespace orvek {

LiveSystemCallBridge::LiveSystemCallBridge(std::shared_ptr<LiveSystemCallProvider> provider, Actions actions)
    : provider_(std::move(provider)), actions_(std::move(actions)) {
  // The provider receives a bare pointer, which the destructor takes back. The provider must not
  // be null.
  provider_->setDelegate(this);
}

LiveSystemCallBridge::~LiveSystemCallBridge() { provider_->setDelegate(nullptr); }

void LiveSystemCallBridge::log(const std::string& line) const {
  if (actions_.log) actions_.log(line);
}

QCoro::Task<void> LiveSystemCallBridge::start(std::string title) {
  // Keeps the bridge alive while the provider is awaited; it must therefore be owned by a
  // shared_ptr.
  auto keep = shared_from_this();
  const QUuid id = QUuid::createUuid();
  callID_ = id;
  muted_ = false;
  std::exception_ptr refusal;
  try {
    co_await provider_->startCall(id, std::move(title));
  } catch (...) {
    refusal = std::current_exception();
  }
  if (refusal) {
    // Another start may have replaced the id during the wait, and that newer call must stay
    // current.
    if (callID_ == id) callID_.reset();
    log("system call refused: " + platform::errorText(refusal));
    std::rethrow_exception(refusal);
  }
  // The call was ended or replaced while the provider was starting it, so connecting is not
  // reported.
  if (callID_ != id) co_return;
  provider_->reportConnecting(id);
  log("system call " + id.toString(QUuid::WithoutBraces).left(8).toUpper().toStdString() + " connecting");
}

void LiveSystemCallBridge::connected() {
  if (!callID_) return;
  provider_->reportConnected(*callID_);
  log("system call connected");
}

void LiveSystemCallBridge::update(const std::string& title) {
  if (callID_) provider_->updateTitle(*callID_, title);
}

void LiveSystemCallBridge::end(bool byUser, bool failed) {
  if (!callID_) return;
  const QUuid id = *callID_;
  // Cleared before the provider is told, so a nested end returns at once.
  callID_.reset();
  std::string word;
  if (byUser) {
    provider_->endCall(id);
    word = "hung up";
  } else {
    provider_->reportEnded(id, failed ? LiveSystemCallEndReason::failed : LiveSystemCallEndReason::remoteEnded);
    word = failed ? "failed" : "remote";
  }
  log("system call ended (" + word + ")");
}

void LiveSystemCallBridge::setMuted(bool muted) {
  // Ignoring an unchanged value stops an echo: a mute passed to the provider and reported back by
  // it ends in systemSetMuted.
  if (!callID_ || muted == muted_) return;
  muted_ = muted;
  provider_->setMuted(*callID_, muted);
}

void LiveSystemCallBridge::systemEndedCall(const QUuid& id) {
  if (!matches(id)) return;
  // Cleared before hangUp runs, so an end called from that action does not report the call to the
  // provider again.
  callID_.reset();
  log("system ended the call (car, lock screen or headset)");
  if (actions_.hangUp) actions_.hangUp();
}

void LiveSystemCallBridge::systemSetMuted(const QUuid& id, bool muted) {
  if (!matches(id) || muted == muted_) return;
  muted_ = muted;
  log(std::string("system ") + (muted ? "muted" : "unmuted") + " the call");
  if (actions_.setMuted) actions_.setMuted(muted);
}

void LiveSystemCallBridge::systemSetHeld(const QUuid& id, bool held) {
  if (!matches(id)) return;
  log(std::string("system ") + (held ? "held" : "resumed") + " the call");
  if (actions_.setHeld) actions_.setHeld(held);
}

// Audio activation carries no call id and is passed on even when no call is current.
void LiveSystemCallBridge::systemActivatedAudio() {
  log("system activated audio");
  if (actions_.audioActivated) actions_.audioActivated();
}

void LiveSystemCallBridge::systemDeactivatedAudio() {
  log("system deactivated audio");
  if (actions_.audioDeactivated) actions_.audioDeactivated();
}

void LiveSystemCallBridge::systemReset() {
  if (!callID_) return;
  callID_.reset();
  log("system reset its calls");
  if (actions_.hangUp) actions_.hangUp();
}

}  // namespace orvek
