#pragma once

// The state and work of the Edit VM tags sheet: the VM's tags at opening, the edited list the tag picker changes,
// the service's known tags, and saving the difference as at most two service commands (additions, then removals).
//
//   auto model = std::make_shared<EditVMTagsModel>(api, "alpha", {"old"}, [] { /* refresh the feed */ });
//   model->tags.set({"prod"});
//   co_await model->save();   // "tag alpha 'prod' --json", then "tag -d alpha 'old' --json"; onSaved; dismiss
//
// The tag names reach the command line only through the client's quoting; the VM name only after the client's
// check of it. A failed command leaves the edits and shows the error's text; onSaved runs only after success.

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/API/ConversationValues.h"
#include "Platform/Observation.h"

namespace orvek {

class APIClient;

class EditVMTagsModel : public std::enable_shared_from_this<EditVMTagsModel> {
 public:
  // `initialTags` are taken as given; the presenter passes the VM's tags in ascending order.
  EditVMTagsModel(std::shared_ptr<APIClient> api, std::string vmName, std::vector<std::string> initialTags,
                  std::function<void()> onSaved);

  const std::string& vmName() const { return vmName_; }
  const std::vector<std::string>& initialTags() const { return initialTags_; }

  platform::Observed<std::vector<std::string>> tags;                 // the edited list, bound to the picker
  platform::Observed<std::vector<TagIntegrationSummary>> summaries;  // the known tags, in the service's order
  platform::Observed<bool> isSaving{false};
  platform::Observed<std::optional<std::string>> error;              // the last failed save's text

  // Closes the sheet; set by the sheet that shows this model.
  std::function<void()> dismiss;

  // The edited tags, sorted by code point, differ from the tags at opening.
  bool hasChanges() const;
  bool canSave() const { return hasChanges() && !isSaving.get(); }

  // What a save sends: the tags added and the tags removed, each without repeats and sorted ascending.
  std::vector<std::string> additions() const;
  std::vector<std::string> removals() const;

  // Fetches the known tags; a failure changes nothing (new tags can still be typed).
  QCoro::Task<void> loadSummaries();
  // Sends the additions, then the removals; on success runs onSaved, then dismiss. The first failure stops it
  // with its text in `error`.
  QCoro::Task<void> save();

  // Start the two as tasks that keep the model alive until they end (a save outlives a closed sheet).
  void startLoad();
  void startSave();

 private:
  std::shared_ptr<APIClient> api_;
  std::string vmName_;
  std::vector<std::string> initialTags_;
  std::function<void()> onSaved_;
};

}  // namespace orvek
