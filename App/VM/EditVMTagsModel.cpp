#include "App/VM/EditVMTagsModel.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "App/Networking/API/APIClient.h"
#include "App/VM/TagPickerModel.h"
#include "App/VM/VMLog.h"
#include "Platform/Cancellation.h"
#include "Platform/Failure.h"
#include "Platform/ErrorText.h"

namespace orvek {

namespace {

// The entries of `from` missing from `other`, once each, in ascending order.
std::vector<std::string> editVMTagsMissing(const std::vector<std::string>& from, const std::vector<std::string>& other) {
  const std::set<std::string> present(other.begin(), other.end());
  std::set<std::string> out;
  for (const auto& tag : from) {
    if (!present.contains(tag)) out.insert(tag);
  }
  return {out.begin(), out.end()};
}

}  // namespace

EditVMTagsModel::EditVMTagsModel(std::shared_ptr<APIClient> api, std::string vmName,
                                 std::vector<std::string> initialTags, std::function<void()> onSaved)
    : tags(initialTags),
      api_(std::move(api)),
      vmName_(std::move(vmName)),
      initialTags_(std::move(initialTags)),
      onSaved_(std::move(onSaved)) {}

bool EditVMTagsModel::hasChanges() const {
  auto sorted = tags.get();
  std::sort(sorted.begin(), sorted.end());
  return sorted != initialTags_;
}

std::vector<std::string> EditVMTagsModel::additions() const { return editVMTagsMissing(tags.peek(), initialTags_); }

std::vector<std::string> EditVMTagsModel::removals() const { return editVMTagsMissing(initialTags_, tags.peek()); }

QCoro::Task<void> EditVMTagsModel::loadSummaries() {
  if (!api_) co_return;
  try {
    auto loaded = co_await api_->fetchIntegrations();
    summaries.set(std::move(loaded));
  } catch (...) {
    // Nothing shown: the picker still takes new tags by name.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(vmLog(), "Loading the tag summaries");
  }
}

QCoro::Task<void> EditVMTagsModel::save() {
  isSaving.set(true);
  const auto added = additions();
  const auto removed = removals();
  try {
    if (!api_ && (!added.empty() || !removed.empty())) throw std::runtime_error("The account is not available.");
    // New names follow the tag rule whatever put them in the list; old ones are removed as the VM has them.
    for (const auto& tag : added) {
      if (!TagPickerModel::isValidTagName(tag)) throw std::runtime_error(kTagPickerRuleMessage);
    }
    if (!added.empty()) co_await api_->addVMTag(vmName_, added);
    if (!removed.empty()) co_await api_->removeVMTag(vmName_, removed);
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(vmLog(), "Saving the VM's tags");
    error.set(platform::currentErrorText());
    isSaving.set(false);
    co_return;
  }
  if (onSaved_) onSaved_();
  if (dismiss) dismiss();
  isSaving.set(false);
}

void EditVMTagsModel::startLoad() {
  platform::TaskHandle<void>::start([self = shared_from_this()]() -> QCoro::Task<void> { co_await self->loadSummaries(); });
}

void EditVMTagsModel::startSave() {
  if (!canSave()) return;
  isSaving.set(true);  // at once: a second click before the task runs finds Save disabled
  platform::TaskHandle<void>::start([self = shared_from_this()]() -> QCoro::Task<void> { co_await self->save(); });
}

}  // namespace orvek
