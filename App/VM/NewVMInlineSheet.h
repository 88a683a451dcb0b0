#pragma once

// The state and the submission of the New VM sheet, without widgets (NewVMSheet draws it). The sheet never creates
// the VM itself: it has the service accept the name and hands name and tags to `onCreate`, whose caller closes the
// sheet and creates the VM in the background.
//
//   auto sheet = NewVMInlineSheet::make(api, [](std::string name, std::vector<std::string> tags) -> QCoro::Task<void> {
//     co_await feed.vmCreateRequested(name, tags, context);
//   });
//   co_await sheet->prepare();     // a random name when none is kept; the known tags (a failure shows nothing)
//   sheet->setHostname(" Dev-Box ");
//   co_await sheet->submit();      // checks "dev-box"; a refusal or failure goes to `hostnameError`
//
// One submission runs at a time. Cancel ends it: a check that answers after Cancel hands nothing over, so a VM the
// user cancelled is never created. Main thread only.

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/API/ConversationValues.h"
#include "Platform/Observation.h"

namespace orvek {

class APIClient;

class NewVMInlineSheet : public std::enable_shared_from_this<NewVMInlineSheet> {
 public:
  using CreateHandler = std::function<QCoro::Task<void>(std::string name, std::vector<std::string> tags)>;

  // `api` is the service client of the account that will own the VM (null: the check fails with a message).
  static std::shared_ptr<NewVMInlineSheet> make(std::shared_ptr<APIClient> api, CreateHandler onCreate);

  platform::Observed<std::string> hostname;
  platform::Observed<std::vector<std::string>> tags;
  platform::Observed<std::vector<TagIntegrationSummary>> tagSummaries;
  platform::Observed<std::optional<std::string>> hostnameError;
  platform::Observed<bool> isSubmitting{false};

  // Puts the keyboard focus into the name field; set by the view.
  std::function<void()> focusHostname;
  // Closes the sheet; set by the view.
  std::function<void()> dismiss;

  // The sheet is shown: a random name unless one is kept, focus in the name field, then the known tags when none
  // are loaded yet (a failure leaves them empty and shows nothing).
  QCoro::Task<void> prepare();
  // An edit of the name: a change clears the refusal.
  void setHostname(std::string text);
  void clearHostname();
  void randomizeHostname();
  // Create (and Return) is offered while the name, stripped of spaces and tabs, is not empty and nothing is submitted.
  bool canSubmit() const;
  // Checks the normalised name with the service and, once accepted, hands it with the tags to `onCreate` and waits
  // for it. Does nothing while another submission runs or when the name normalises to nothing. Never throws.
  QCoro::Task<void> submit();
  // Cancel: ends the running submission (its answer hands nothing over) and dismisses the sheet.
  void cancel();

 private:
  NewVMInlineSheet(std::shared_ptr<APIClient> api, CreateHandler onCreate);

  std::shared_ptr<APIClient> api_;
  CreateHandler onCreate_;
  std::uint64_t submissions_ = 0;    // submissions started
  std::uint64_t cancelledUpTo_ = 0;  // submissions up to this one were cancelled
};

}  // namespace orvek
