#include "App/Recording/ComposerRecorder.h"

#include <QtCore/QUuid>

#include <algorithm>
#include <system_error>

#include "Platform/Cancellation.h"
#include "Platform/ErrorText.h"
#include "Platform/Scheduler.h"

namespace orvek {

ComposerRecorder::ComposerRecorder(std::filesystem::path folder, MicrophoneFactory microphone,
                                   platform::Scheduler& scheduler)
    : folder_(std::move(folder)), microphoneFactory_(std::move(microphone)), scheduler_(scheduler) {}

ComposerRecorder::~ComposerRecorder() = default;

bool ComposerRecorder::isBusy(Owner who) const {
  return phase.get() != Phase::idle && owner.get() != who;
}

bool ComposerRecorder::isRecording(Owner who) const {
  return owner.get() == who && phase.get() != Phase::idle;
}

void ComposerRecorder::becomeIdle() {
  recording.set(std::nullopt);
  phase.set(Phase::idle);
}

QCoro::Task<void> ComposerRecorder::startRecording(ComposerRecordingMode mode, Owner who,
                                                   std::optional<std::string> tab, std::optional<std::string> vm,
                                                   std::optional<std::string> conversation) {
  if (phase.peek() != Phase::idle) co_return;
  startError.set(std::nullopt);
  sendError.set(std::nullopt);
  owner.set(who);
  ownerTab.set(tab);
  vmName.set(std::move(vm));
  conversationID.set(std::move(conversation));
  if (mode == ComposerRecordingMode::screen) {
    startError.set(StartError{kScreenUnavailableMessage, std::nullopt});
    co_return;
  }
  phase.set(Phase::starting);
  const std::uint64_t generation = ++generation_;
  std::error_code ignored;
  std::filesystem::create_directories(folder_, ignored);
  const auto name = "recording-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + ".m4a";
  ComposerRecording made;
  made.file = folder_ / name;
  made.info.mode = mode;
  microphone_ = microphoneFactory_ ? microphoneFactory_() : nullptr;
  const auto scope = tasks_.ref();
  std::optional<std::string> failure;
  try {
    if (!microphone_) throw MicrophoneError("No microphone is available.");
    co_await scope.guard(microphone_->start(made.file));
  } catch (...) {
    platform::rethrowIfCancelled();
    failure = platform::currentErrorText();
  }
  if (generation != generation_) co_return;
  if (failure) {
    microphone_.reset();
    std::filesystem::remove(made.file, ignored);
    phase.set(Phase::idle);
    startError.set(StartError{*failure, std::nullopt});
    co_return;
  }
  startedAt_ = scheduler_.now();
  recording.set(std::move(made));
  phase.set(Phase::recording);
}

QCoro::Task<void> ComposerRecorder::stopRecording() {
  if (phase.peek() != Phase::recording) co_return;
  phase.set(Phase::stopping);
  const double duration = platform::toSeconds(scheduler_.now() - startedAt_);
  auto microphone = std::move(microphone_);
  const auto scope = tasks_.ref();
  try {
    if (microphone) co_await scope.guard(microphone->stop());
  } catch (...) {
    platform::rethrowIfCancelled();
    sendError.set(platform::currentErrorText());
  }
  auto current = recording.peek();
  if (current) current->info.duration = std::max(0.0, duration);
  recording.set(std::move(current));
  phase.set(Phase::stopped);
}

void ComposerRecorder::reopenUnsent(const std::filesystem::path& file, Owner who, std::optional<std::string> tab) {
  if (phase.peek() != Phase::idle) return;
  auto list = unsent.peek();
  const auto it = std::find_if(list.begin(), list.end(), [&](const ComposerRecording& r) { return r.file == file; });
  if (it == list.end()) return;
  ComposerRecording reopened = *it;
  list.erase(it);
  unsent.set(std::move(list));
  ++generation_;
  startError.set(std::nullopt);
  sendError.set(std::nullopt);
  owner.set(who);
  ownerTab.set(std::move(tab));
  recording.set(std::move(reopened));
  phase.set(Phase::stopped);
}

QCoro::Task<bool> ComposerRecorder::sendRecording(Uploader uploader) {
  if (phase.peek() == Phase::recording) co_await stopRecording();
  if (phase.peek() != Phase::stopped || !recording.peek()) co_return false;
  const std::uint64_t generation = generation_;
  phase.set(Phase::sending);
  sendError.set(std::nullopt);
  ComposerRecording sending = *recording.peek();
  const auto scope = tasks_.ref();
  auto keepPath = [this, scope, generation, &sending](std::string path) {
    sending.uploadedPath = path;
    if (scope.isActive() && generation == generation_) {
      auto current = recording.peek();
      if (current) current->uploadedPath = std::move(path);
      recording.set(std::move(current));
    }
  };
  std::optional<std::string> failure;
  try {
    co_await scope.guard(uploader(sending, keepPath));
  } catch (...) {
    platform::rethrowIfCancelled();
    failure = platform::currentErrorText();
  }
  std::error_code ignored;
  if (!failure) {
    std::filesystem::remove(sending.file, ignored);
    if (generation == generation_) {
      becomeIdle();
      owner.set(nullptr);
    }
    co_return true;
  }
  if (generation == generation_) {
    recording.set(sending);
    phase.set(Phase::stopped);
    sendError.set(*failure);
  } else {
    auto list = unsent.peek();
    list.push_back(sending);
    unsent.set(std::move(list));
  }
  co_return false;
}

double ComposerRecorder::elapsedSeconds() const {
  const Phase current = phase.get();
  if (current == Phase::recording) {
    return std::max(0.0, platform::toSeconds(scheduler_.now() - startedAt_));
  }
  const auto& made = recording.get();
  return made ? made->durationSeconds() : 0.0;
}

void ComposerRecorder::discard(const std::filesystem::path& file) {
  std::error_code ignored;
  const auto current = recording.peek();
  if (current && current->file == file && phase.peek() == Phase::stopped) {
    ++generation_;
    std::filesystem::remove(file, ignored);
    becomeIdle();
    owner.set(nullptr);
    return;
  }
  auto list = unsent.peek();
  const auto before = list.size();
  std::erase_if(list, [&](const ComposerRecording& r) { return r.file == file; });
  if (list.size() == before) return;
  std::filesystem::remove(file, ignored);
  unsent.set(std::move(list));
}

}  // namespace orvek
