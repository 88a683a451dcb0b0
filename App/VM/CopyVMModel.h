#pragma once

// The state and the copy of the copy-VM sheet, without widgets (CopyVMView draws it).
//
//   auto model = CopyVMModel::make(api, "dev", [](std::string name, std::optional<std::string> prompt) { ... });
//   model->dismiss = [dialog] { dialog->dismiss(); };
//   model->appear();                     // a fresh random name
//   model->setHostname("Dev-Copy ");
//   co_await model->copy();              // check the name, send "cp 'dev' 'dev-copy'", dismiss, then call back
//
// The copy runs in order: the name is normalised (lower-cased, trimmed), the service checks it (a thrown error goes
// to `error`, a refusal to `hostnameValidation`), the command is sent (a failure goes to `error` and clears
// `isCopying`), then the sheet dismisses itself and `onCreated` receives the name and the trimmed prompt (none when
// blank). Pressing Copy again while a check is under way starts over: only the newest press goes on to copy, so one
// name check answers at most one copy and a late answer never overwrites a newer one. A copy that outlives its
// sheet still finishes and still calls back. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoroTask>

#include "Platform/Observation.h"

namespace orvek {

class APIClient;

class CopyVMModel : public std::enable_shared_from_this<CopyVMModel> {
 public:
  using CreatedHandler = std::function<void(std::string name, std::optional<std::string> prompt)>;

  // `api` is the service client of the account that owns the source VM (null: the account is gone, and the copy
  // fails with a message saying so).
  static std::shared_ptr<CopyVMModel> make(std::shared_ptr<APIClient> api, std::string sourceVMName,
                                           CreatedHandler onCreated);

  const std::string& sourceVMName() const { return sourceVMName_; }

  platform::Observed<std::string> hostname;
  platform::Observed<std::string> prompt;
  platform::Observed<bool> isCopying{false};
  platform::Observed<std::optional<std::string>> error;
  platform::Observed<std::optional<std::string>> hostnameValidation;

  // Closes the sheet; set by the view. Called once, after the service accepted the copy and before onCreated.
  std::function<void()> dismiss;

  // The sheet is shown: the name becomes a new random name (this is no edit: a refusal stays).
  void appear();
  // An edit of the name: clears the refusal when the text changes. The error stays.
  void setHostname(std::string text);
  void setPrompt(std::string text);
  // Copy is offered while the name, untrimmed, is not empty.
  bool canCopy() const { return !hostname.peek().empty(); }

  // The whole copy for the name and prompt as they are now (see above). Never throws.
  QCoro::Task<void> copy();

 private:
  CopyVMModel(std::shared_ptr<APIClient> api, std::string sourceVMName, CreatedHandler onCreated);

  std::shared_ptr<APIClient> api_;
  std::string sourceVMName_;
  CreatedHandler onCreated_;
  std::uint64_t attempt_ = 0;  // the number of the newest press of Copy
};

}  // namespace orvek
