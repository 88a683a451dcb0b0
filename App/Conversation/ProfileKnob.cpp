/*
 * Copies a conversation's profile state into a plain value and attaches two callbacks that reach
 * back to the model. The copied fields do not follow later changes, not even those made through
 * the callbacks, so a screen needs a new knob to show them. The helpers for names and error texts
 * work without a model.
 */
#include "App/Conversation/ProfileKnob.h"

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ConversationLog.h"
#include "DrevanKit/APIError.h"
#include "Platform/Cancellation.h"
#include "Platform/ErrorText.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"

namespace orvek {

namespace {

// Space, tab and the other horizontal spaces (no-break, the typographic spaces, ideographic space), as UTF-8.
std::size_t blankLengthAt(const std::string& s, std::size_t i) {
  // `char` may be signed, and a byte such as 0xC2 would then be negative and never equal the
  // constant.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (s[i] == ' ' || s[i] == '\t') return 1;
  if (i + 1 < s.size() && byte(i) == 0xC2 && byte(i + 1) == 0xA0) return 2;  // U+00A0
  if (i + 2 < s.size() && byte(i) == 0xE1 && byte(i + 1) == 0x9A && byte(i + 2) == 0x80) return 3;  // U+1680
  if (i + 2 < s.size() && byte(i) == 0xE2 && byte(i + 1) == 0x80 &&
      ((byte(i + 2) >= 0x80 && byte(i + 2) <= 0x8A) || byte(i + 2) == 0xAF)) {
    return 3;  // U+2000..U+200A, U+202F
  }
  if (i + 2 < s.size() && byte(i) == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) == 0x9F) return 3;  // U+205F
  if (i + 2 < s.size() && byte(i) == 0xE3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

// The length of the blank that ends at `end` (exclusive), or 0.
std::size_t blankLengthBefore(const std::string& s, std::size_t end) {
  // A blank takes one to three bytes in UTF-8, so each possible start is tried. The length found
  // must reach exactly to `end`: for " y", length 2 finds the space, but its length is 1, so the
  // "y" is kept.
  for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
    if (blankLengthAt(s, end - length) == length) return length;
  }
  return 0;
}

}  // namespace

std::string ProfileKnob::trimmedName(const std::string& name) {
  std::size_t begin = 0;
  std::size_t end = name.size();
  while (begin < end) {
    const std::size_t n = blankLengthAt(name, begin);
    if (n == 0 || begin + n > end) break;
    begin += n;
  }
  // A name of blanks only was already used up by the first loop, so this one does not run and the
  // result is empty.
  while (end > begin) {
    const std::size_t n = blankLengthBefore(name, end);
    if (n == 0 || end - n < begin) break;
    end -= n;
  }
  return name.substr(begin, end - begin);
}

std::string ProfileKnob::errorText(const std::exception_ptr& error) {
  try {
    // Rethrowing is how the type behind the pointer is found; `error` must not be null.
    std::rethrow_exception(error);
  } catch (const DrevanKit::APIError& api) {
    if (api.kind() == DrevanKit::APIError::Kind::httpFailure) {
      const auto& details = api.details();
      // A server message that is present but empty still wins over the body snippet; the emptiness
      // test then leads to the error's own description.
      const std::optional<std::string>& text = details.serverMessage ? details.serverMessage : details.bodySnippet;
      if (text && !text->empty()) return *text;
    }
    return api.errorDescription();
  } catch (...) {
    return platform::errorText(std::current_exception());
  }
}

ProfileKnob ProfileKnob::of(const std::shared_ptr<ChannelViewModel>& model) {
  ProfileKnob knob;
  knob.profiles = model->settings().availableProfiles.get();
  knob.active = model->settings().activeProfile.get();
  knob.edited = model->settings().activeProfileEdited.get();
  knob.changes = reasoningLevelsLabel(model->settings().activeProfileChanges(), model->settings().availableModels.get());
  // The callbacks hold the model weakly, so a knob kept by a menu does not prolong its life. Once
  // the model is gone, switching does nothing and saving completes without an error.
  std::weak_ptr<ChannelViewModel> weak = model;
  knob.switchTo = [weak](const std::string& name) {
    auto strong = weak.lock();
    if (!strong) return;
    // The name is copied into the task because `name` refers to the caller's string, which may be
    // gone before the task ends.
    platform::TaskHandle<>::start([m = std::move(strong), profile = name]() -> QCoro::Task<void> {
      try {
        co_await m->applyProfile(profile);
      } catch (...) {
        // Cancellation leaves here first, so that it is not logged as a failed switch.
        platform::rethrowIfCancelled();
        platform::logCaughtFailure(conversationLog(), "applyProfile");
      }
    });
  };
  knob.save = [weak](std::string name, bool asNew) -> QCoro::Task<void> {
    auto strong = weak.lock();
    if (!strong) co_return;
    // Not caught here, so a failure reaches whoever awaits the save, unlike one in `switchTo`,
    // which is only logged.
    co_await strong->saveProfile(std::move(name), asNew);
  };
  return knob;
}

}  // namespace orvek
