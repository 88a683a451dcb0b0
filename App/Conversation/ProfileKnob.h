#pragma once

// The profile controls of one conversation as a screen hands them to a menu or sheet, the name a "New Profile" prompt
// saves, and the sentence a failed save or switch shows.
//
//   ProfileKnob knob = ProfileKnob::of(model);               // profiles, active one, edited flag, what differs
//   co_await knob.save("fast", /*asNew=*/true);              // POST /api/profiles; false: PUT /api/profiles/<name>
//   ProfileKnob::errorText(std::current_exception());        // the server's message, else the body, else the error's
//   ProfileKnob::trimmedName("  fast  ");                    // "fast"; only blanks are trimmed, not line breaks

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/API/AgentValues.h"

namespace orvek {

class ChannelViewModel;

struct ProfileKnob {
  std::vector<DrevanProfile> profiles;
  std::optional<std::string> active;
  bool edited = false;
  std::string changes;
  std::function<void(const std::string& name)> switchTo;
  std::function<QCoro::Task<void>(std::string name, bool asNew)> save;

  // Bound to a conversation model: switching applies the profile (a failure is the screen's to report); saving
  // awaits the model's save and fails as it does.
  static ProfileKnob of(const std::shared_ptr<ChannelViewModel>& model);

  // The name with blanks (spaces, tabs and other horizontal spaces) removed from both ends; line breaks stay.
  static std::string trimmedName(const std::string& name);
  // An HTTP failure's server message, else (no message at all) its body snippet, when not empty; otherwise, and for
  // every other error, the error's own text.
  static std::string errorText(const std::exception_ptr& error);
};

}  // namespace orvek
